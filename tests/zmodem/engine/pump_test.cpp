// The one output pump: a purge asked for empties the port before anything new goes in, the port
// never holds more than the transfer's queue limit, a pass hands over at most what it was
// given, a transfer that hands less than asked is not asked again in the pass, and a port
// that fails stops the pass.
#include <gtest/gtest.h>

#include "zmodem/pump.h"

namespace wp::zmodem {
namespace {

struct FakeTransfer {
    qint64 limit = 0;
    qint64 available = 0;  // output bytes it would still hand out
    bool purge = false;
    qint64 piece = 1 << 30;  // the most one take hands out
    int takes = 0;
    bool takePurgeRequest() { return std::exchange(purge, false); }
    qint64 queueLimit() const { return limit; }
    QByteArray takeOutput(qint64 maxBytes) {
        ++takes;
        const qint64 n = std::min({maxBytes, available, piece});
        available -= n;
        return QByteArray(n, 'x');
    }
};

struct FakePort : OutputPort {
    qint64 queued = 0;
    qint64 written = 0;
    bool fails = false;
    std::vector<std::string> log;  // "purge" and "write N", in order
    qint64 bytesQueued() const override { return queued; }
    bool write(const QByteArray& bytes) override {
        log.push_back("write " + std::to_string(bytes.size()));
        if (fails) return false;
        queued += bytes.size();
        written += bytes.size();
        return true;
    }
    void purge() override {
        log.push_back("purge");
        queued = 0;
    }
};

constexpr qint64 kAll = std::numeric_limits<qint64>::max();

TEST(ZmodemPump, HonoursTheQueueLimitThePurgeAndThePassBound) {
    struct Case {
        const char* what;
        qint64 limit, available, piece, queuedBefore, maxBytes;
        bool purge, fails;
        qint64 written, queuedAfter;
        int takes;
        PumpResult result;
        const char* firstLog;
    } cases[] = {
        {"an empty port fills to the limit", 200, 1000, 1000, 0, kAll, false, false, 200, 200, 1,
         PumpResult::Wrote, "write 200"},
        {"a port holding some takes the rest of the limit", 200, 1000, 1000, 150, kAll, false,
         false, 50, 200, 1, PumpResult::Wrote, "write 50"},
        {"a full port takes nothing", 200, 1000, 1000, 200, kAll, false, false, 0, 200, 0,
         PumpResult::Idle, ""},
        {"a purge first, then a full limit", 200, 1000, 1000, 200, kAll, true, false, 200, 200, 1,
         PumpResult::Wrote, "purge"},
        {"a pass hands over no more than it may", 200, 1000, 1000, 0, 100, false, false, 100, 100,
         1, PumpResult::Wrote, "write 100"},
        {"less output than room: all of it, asked once", 200, 90, 1000, 0, kAll, false, false, 90,
         90, 1, PumpResult::Wrote, "write 90"},
        {"an engine that hands out less than asked is not asked again", 200, 1000, 64, 0, kAll,
         false, false, 64, 64, 1, PumpResult::Wrote, "write 64"},
        {"a failing port ends the pass", 200, 1000, 1000, 0, kAll, false, true, 0, 0, 1,
         PumpResult::PortFailed, "write 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTransfer t{c.limit, c.available, c.purge, c.piece};
        FakePort port;
        port.queued = c.queuedBefore;
        port.fails = c.fails;
        EXPECT_EQ(PumpOutput(t, port, c.maxBytes), c.result);
        EXPECT_EQ(port.written, c.written);
        EXPECT_EQ(port.queued, c.queuedAfter);
        EXPECT_EQ(t.takes, c.takes);
        EXPECT_EQ(port.log.empty() ? std::string() : port.log.front(), c.firstLog);
    }
}

}  // namespace
}  // namespace wp::zmodem
