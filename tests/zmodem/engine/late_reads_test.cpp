// The sender with a read service that hands over its results late (a slow disk): it sends only
// the bytes it was handed, goes on when more come, and after going back (a ZRPOS) never sends
// bytes of what it had asked before; the file arrives whole, compressed or not, over a clean
// line and a noisy one.
#include <gtest/gtest.h>

#include "harness.h"
#include "zmodem/compress_ahead.h"
#include "zmodem/source_reads.h"

namespace wp::zmodem::test {
namespace {

// Hands over a result only at every `every`th poll; counts the file bytes the sender asked for.
class LateReads : public SourceReads {
  public:
    explicit LateReads(int every) : every_(every) {}
    void ask(const ReadRequest& request) override {
        if (request.kind == ReadRequest::Kind::Data) {
            asked += request.length;
            furthestAsked = std::max(furthestAsked, request.offset + request.length);
        }
        inner_->ask(request);
    }
    std::optional<ReadResult> poll() override {
        if (++polls_ % every_ != 0) return std::nullopt;
        return inner_->poll();
    }
    void cancel() override { inner_->cancel(); }
    std::unique_ptr<CompressAhead> packAhead() override { return inner_->packAhead(); }

    qint64 asked = 0, furthestAsked = 0;

  private:
    const int every_;
    int polls_ = 0;
    std::shared_ptr<SourceReads> inner_ = ReadsWhenPolled();
};

TEST(ZmodemLateReads, TheSenderSendsWhatItWasHandedAndGoesOnWhenMoreComes) {
    const struct {
        const char* what;
        QByteArray data;
        bool compressed;
        qint64 errorGap;  // a bit flipped in about one byte in this many toward the receiver
        int every;
    } cases[] = {
        {"clean, every third poll", RandomBytes(400000, 1), false, 0, 3},
        {"clean, every 50th poll", RandomBytes(200000, 2), false, 0, 50},
        {"noisy", RandomBytes(400000, 3), false, 30000, 5},
        {"compressed text, noisy", Text(400000, 4), true, 30000, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reads = std::make_shared<LateReads>(c.every);
        auto stored = std::make_shared<Stored>();
        Sender sender(OneSource(c.data), SenderOptions{false, true, c.compressed}, reads);
        Receiver receiver(MemorySinks(stored), ReceiverOptions{false, true, c.compressed});
        Line line;
        line.toReceiver.bytesPerSecond = line.toSender.bytesPerSecond = 2'000'000;
        if (c.errorGap > 0) line.toReceiver.fault = BitErrors(c.errorGap, 7);
        sender.start(0);
        receiver.start(0);
        line.run(sender, receiver, 600000);
        EXPECT_EQ(sender.status(), kFinished) << sender.errorText().toStdString();
        EXPECT_EQ(receiver.status(), kFinished) << receiver.errorText().toStdString();
        EXPECT_TRUE(stored->complete == c.data);  // nothing of a dropped read went out
        EXPECT_EQ(reads->furthestAsked, c.data.size());
        // A clean line reads each byte once; going back drops what was read and asked ahead,
        // and reads it again.
        if (c.errorGap == 0)
            EXPECT_EQ(reads->asked, c.data.size());
        else
            EXPECT_GT(reads->asked, c.data.size());
    }
}

}  // namespace
}  // namespace wp::zmodem::test
