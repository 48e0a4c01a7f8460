// A sender fed by hand what a broken or hostile receiver sends, under an injected clock: headers
// that keep it busy while nothing new is confirmed, requests for the CRC of gigabytes, and a
// source file that changes while it is sent.
#include <gtest/gtest.h>

#include "harness.h"
#include "zmodem/crc.h"
#include "zmodem/decoder.h"
#include "zmodem/encoder.h"
#include "zmodem/resume_check.h"

namespace wp::zmodem::test {
namespace {

QByteArray Hex(Type type, qint64 pos = 0) {
    QByteArray out;
    Encoder().appendHex(out, type, PositionBytes(std::uint32_t(pos)));
    return out;
}

QByteArray Zrinit() {
    HeaderBytes caps{};
    caps[kZF0] = kCanFdx | kCanOvio | kCanFc32;
    QByteArray out;
    Encoder().appendHex(out, ZRINIT, caps);
    return out;
}

std::vector<Event> Headers(const QByteArray& wire) {
    Decoder dec;
    std::vector<Event> events, headers;
    dec.feed(wire, events);
    for (const Event& e : events)
        if (e.kind == Event::Header) headers.push_back(e);
    return headers;
}

// A file of `size` bytes that exists only as it is read (each byte its offset's low byte), with
// the bytes read counted.
class CountedSource : public Source {
  public:
    CountedSource(qint64 size, std::shared_ptr<qint64> bytesRead)
        : size_(size), read_(std::move(bytesRead)) {}
    QByteArray name() const override { return "big.bin"; }
    qint64 size() const override { return size_; }
    bool read(qint64 offset, qint64 maxBytes, QByteArray& out) override {
        const qint64 n = std::max<qint64>(0, std::min(maxBytes, size_ - offset));
        out.resize(n);
        for (qint64 i = 0; i < n; ++i) out[i] = char(offset + i);
        *read_ += n;
        return true;
    }

  private:
    qint64 size_;
    std::shared_ptr<qint64> read_;
};

std::uint32_t CrcOfCounted(qint64 count) {
    auto ignored = std::make_shared<qint64>(0);
    CountedSource source(count, ignored);
    QByteArray bytes;
    source.read(0, count, bytes);
    return Crc32(reinterpret_cast<const std::uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

struct HandReceiver {
    std::shared_ptr<qint64> bytesRead = std::make_shared<qint64>(0);
    Sender sender;
    qint64 now = 0;
    explicit HandReceiver(qint64 size)
        : sender([read = bytesRead, size, left = true]() mutable -> std::unique_ptr<Source> {
              if (!std::exchange(left, false)) return nullptr;
              return std::make_unique<CountedSource>(size, read);
          }) {
        sender.start(0);
        sender.takeOutput(1 << 20);
        feed(Zrinit());  // the sender's ZFILE goes out
        sender.takeOutput(1 << 20);
    }
    void feed(const QByteArray& bytes) { sender.onReceived(bytes, now); }
    QByteArray tick(qint64 ms) {
        now += ms;
        sender.onTick(now);
        return sender.takeOutput(1 << 20);
    }
};

// A receiver that keeps talking without confirming anything new of the file ends the send
// within the limit, not after the 90 s it goes on. One that confirms more every second stays.
TEST(ZmodemHostileReceiver, ProgressNotActivityKeepsASendGoing) {
    constexpr qint64 kRunMs = 120000;
    struct Case {
        const char* what;
        QByteArray first;  // once, after the file header
        std::function<QByteArray(int)> every;
        bool fails;
    } cases[] = {
        {"ZRINIT again and again", {}, [](int) { return Zrinit(); }, true},
        {"ZNAK again and again", {}, [](int) { return Hex(ZNAK); }, true},
        {"ZCHALLENGE again and again", {}, [](int) { return Hex(ZCHALLENGE, 77); }, true},
        {"ZRPOS alternating between two offsets", Hex(ZRPOS, 0),
         [](int i) { return Hex(ZRPOS, i % 2 ? 2048 : 1024); }, true},
        {"one acknowledged byte more a second", Hex(ZRPOS, 0),
         [](int i) { return Hex(ZACK, i + 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandReceiver h(1 << 20);
        if (!c.first.isEmpty()) h.feed(c.first);
        h.tick(10);
        for (int i = 0; h.now < kRunMs && h.sender.status() != kFailed; ++i) {
            h.feed(c.every(i));
            for (int t = 0; t < 10 && h.sender.status() != kFailed; ++t) h.tick(100);
        }
        if (c.fails) {
            EXPECT_EQ(h.sender.status(), kFailed);
            EXPECT_EQ(h.sender.failure(), Failure::NoProgress);
            // The first two positions of the alternation are new; a sender kept busy would go
            // on for all of kRunMs.
            EXPECT_LE(h.now, kNoProgressLimitMs + 2000);
        } else {
            EXPECT_GT(h.sender.status(), 0) << h.sender.errorText().toStdString();
        }
    }
}

// A slow line that needs longer than the limit for the whole file, but confirms data all along,
// is not cut off.
TEST(ZmodemHostileReceiver, ASlowLineThatMovesOnIsNotCutOff) {
    const QByteArray data = RandomBytes(30 * 1024, 8);
    auto stored = std::make_shared<Stored>();
    Sender sender(OneSource(data));
    Receiver receiver(MemorySinks(stored));
    Line line;
    line.toReceiver.bytesPerSecond = line.toSender.bytesPerSecond = 300;  // 2400 bit/s
    sender.start(0);
    receiver.start(0);
    line.run(sender, receiver, 600000);
    EXPECT_EQ(sender.status(), kFinished) << sender.errorText().toStdString();
    EXPECT_EQ(receiver.status(), kFinished) << receiver.errorText().toStdString();
    EXPECT_EQ(stored->complete, data);
    EXPECT_GT(line.nowMs, kNoProgressLimitMs);  // longer than the limit in all
}

// Requests for the CRC of a large prefix: one per file is worked out, a piece per call, and
// answered when done; a repeat gets the same answer without reading again, another count none.
// Before, 20 requests of about 1 GiB with changing counts each read the prefix at once.
TEST(ZmodemHostileReceiver, OneCrcRequestPerFileWorkedOutInPieces) {
    constexpr qint64 kCount = 256 * 1024 * 1024;
    HandReceiver h(kCount + 1000);
    h.feed(Hex(ZCRC, kCount));
    QByteArray out = h.sender.takeOutput(1 << 20);
    qint64 mostPerCall = *h.bytesRead;
    // Others ask meanwhile with other counts, and the first again.
    for (int i = 1; i < 20; ++i) h.feed(Hex(ZCRC, kCount - i * 4096));
    h.feed(Hex(ZCRC, kCount));
    // Each call of the engine (a tick, output taken) reads a piece.
    int calls = 0;
    const auto measured = [&](auto call) {
        const qint64 before = *h.bytesRead;
        call();
        mostPerCall = std::max(mostPerCall, *h.bytesRead - before);
        ++calls;
    };
    while (Headers(out).empty() && calls < 10000) {
        measured([&] { h.sender.onTick(h.now += 50); });
        measured([&] { out += h.sender.takeOutput(1 << 20); });
    }
    std::vector<Event> answers = Headers(out);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].type, ZCRC);
    EXPECT_EQ(PositionOf(answers[0].bytes), CrcOfCounted(kCount));
    EXPECT_EQ(*h.bytesRead, kCount);  // the other counts were never read
    // A call that works the whole request out at once reads 256 MiB.
    EXPECT_LE(mostPerCall, 16 * 1024 * 1024);
    EXPECT_GT(calls, 1);

    // Our answer was lost: the same request gets it again without a byte read; another count,
    // nothing.
    h.feed(Hex(ZCRC, kCount) + Hex(ZCRC, 4096));
    answers = Headers(h.sender.takeOutput(1 << 20));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(PositionOf(answers[0].bytes), CrcOfCounted(kCount));
    EXPECT_EQ(*h.bytesRead, kCount);
    EXPECT_GT(h.sender.status(), 0);
}

// While the sender works a request out, the receiver waits for the answer long enough for a
// sender that reads at a disk's pace, and not beyond the limit without progress.
TEST(ZmodemHostileReceiver, TheReceiverWaitsForACrcAsLongAsItsCountNeeds) {
    const struct {
        qint64 count;
        qint64 atLeastMs;
    } cases[] = {{0, 10000}, {1 << 20, 10000}, {qint64(1) << 30, 10000 + 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_GE(CrcAnswerWaitMs(c.count), c.atLeastMs);
        EXPECT_LT(CrcAnswerWaitMs(c.count), kNoProgressLimitMs);
    }
    EXPECT_LT(CrcAnswerWaitMs(0xFFFFFFFFll), kNoProgressLimitMs);
}

// A source that changes once the bytes up to `changeAt` were read: what the read gave is still
// good, everything after fails, and unchanged() says so.
class ChangingSource : public MemorySource {
  public:
    ChangingSource(QByteArray data, qint64 changeAt) : MemorySource(data), changeAt_(changeAt) {}
    bool read(qint64 offset, qint64 maxBytes, QByteArray& out) override {
        if (changed_) return false;
        MemorySource::read(offset, maxBytes, out);
        if (offset + out.size() >= changeAt_) changed_ = true;
        return true;
    }
    bool unchanged() override { return !changed_; }

  private:
    qint64 changeAt_;
    bool changed_ = false;
};

// A file that changes while it is sent fails on both sides with nothing stored, whether the
// change shows at the next read or only once everything was read. Before, it was stored torn
// and both sides took it for complete.
TEST(ZmodemHostileReceiver, AFileChangedWhileSentFails) {
    const QByteArray data = RandomBytes(40000, 9);
    for (const qint64 changeAt : {qint64(10000), qint64(data.size())}) {
        SCOPED_TRACE(changeAt);
        auto stored = std::make_shared<Stored>();
        Sender sender([data, changeAt, left = true]() mutable -> std::unique_ptr<Source> {
            if (!std::exchange(left, false)) return nullptr;
            return std::make_unique<ChangingSource>(data, changeAt);
        });
        Receiver receiver(MemorySinks(stored));
        Line line;
        sender.start(0);
        receiver.start(0);
        line.run(sender, receiver, 60000);
        EXPECT_EQ(sender.status(), kFailed);
        EXPECT_EQ(sender.failure(), Failure::SourceChanged);
        // It hears ZFERR, or, inside a frame, the abort that follows.
        EXPECT_EQ(receiver.status(), kFailed);
        EXPECT_FALSE(stored->finished);
    }
}

}  // namespace
}  // namespace wp::zmodem::test
