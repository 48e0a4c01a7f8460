// The sender's file threads wake the serial component, which pumps the transfer on its own
// thread at once instead of at the transfer's next tick: a receiver's request for the CRC of
// a long file (worked out on a thread of its own) is answered as soon as the thread has it.
// The test waits for Qt's events with the timers left out, so only the wake can pump.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "../common/zmodem_headers.h"
#include "core/globals.h"
#include "line/line_primitives.h"
#include "line/serial_comm.h"
#include "memory_line.h"
#include "zmodem/crc.h"
#include "zmodem/decoder.h"

namespace wp::testing {
namespace {

using namespace zmodem;
using namespace zmodem::headers;

// Ends a wait for events that never come: after the limit it posts an event of its own, and
// says so. The limit only ends a hang; the answer takes a fraction of a second.
class HangLimit {
  public:
    HangLimit()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              if (done_.wait_for(lock, std::chrono::seconds(60), [&] { return over_; })) return;
              expired = true;
              QMetaObject::invokeMethod(
                  QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
          }) {}
    ~HangLimit() {
        {
            std::lock_guard lock(mutex_);
            over_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    std::atomic<bool> expired{false};

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool over_ = false;
    std::thread thread_;
};

std::optional<std::uint32_t> CrcAnswer(const QByteArray& wire) {
    Decoder decoder;
    std::vector<Event> events;
    decoder.feed(wire, events);
    for (const Event& e : events)
        if (e.kind == Event::Header && e.type == ZCRC) return std::uint32_t(PositionOf(e.bytes));
    return std::nullopt;
}

TEST(TransferWake, ALongCrcIsAnsweredAsSoonAsItsThreadHasIt) {
    ResetGlobals();
    ResetLineText();
    MemoryLine* line = OpenMemoryLine();
    ASSERT_TRUE(line);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("BIG.BIN"));
    QByteArray data(6 * 1024 * 1024 + 3, Qt::Uninitialized);
    std::mt19937 gen(7);
    for (char& c : data) c = char(gen());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
    }
    ASSERT_TRUE(comLine().SetSendFilePath(path));
    line->deliver(Zrinit());  // the file header goes
    line->written.clear();
    // The receiver has a file of this size under the name: the CRC of all of it, please.
    line->deliver(Hex(ZCRC, 0));
    const HangLimit limit;
    while (!CrcAnswer(line->written) && !limit.expired)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                        QEventLoop::X11ExcludeTimers);
    const std::optional<std::uint32_t> answer = CrcAnswer(line->written);
    ASSERT_TRUE(answer) << "no answer without the transfer's tick";
    EXPECT_EQ(*answer,
              Crc32(reinterpret_cast<const std::uint8_t*>(data.constData()), size_t(data.size())));
    comLine().AbortTransfer();
    CloseMemoryLine();
    ResetGlobals();
    ResetLineText();
}

}  // namespace
}  // namespace wp::testing
