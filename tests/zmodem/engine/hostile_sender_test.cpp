// A receiver fed by hand what a broken or hostile sender sends, under an injected clock: data
// beyond the announced size, a file that ends short of it, and headers that keep the line busy
// while the file does not move on.
#include <gtest/gtest.h>

#include "harness.h"
#include "zmodem/compression.h"
#include "zmodem/decoder.h"
#include "zmodem/encoder.h"

namespace wp::zmodem::test {
namespace {

struct HandSender {
    std::shared_ptr<Stored> stored = std::make_shared<Stored>();
    Receiver receiver;
    Encoder enc;
    qint64 now = 0;
    explicit HandSender(ReceiverOptions options = {false, true, false})
        : receiver(MemorySinks(stored), options) {
        enc.setCrc32(true);
        receiver.start(0);
        receiver.takeOutput(1 << 20);
    }
    void feed(const QByteArray& bytes) { receiver.onReceived(bytes, now); }
    void tick(qint64 ms) {
        now += ms;
        receiver.onTick(now);
    }
    QByteArray fileHeader(const QByteArray& name, qint64 size, std::uint8_t zf3 = 0) const {
        QByteArray wire;
        HeaderBytes flags{};
        flags[kZF0] = 1;
        flags[kZF3] = zf3;
        enc.appendBinary(wire, ZFILE, flags);
        QByteArray info = name + '\0';
        if (size >= 0) info += QByteArray::number(size) + " 0";
        info += '\0';
        enc.appendSubpacket(wire, info.constData(), info.size(), End::Wait);
        return wire;
    }
    // A ZDATA frame at `at`, one subpacket per payload, the last ending the frame.
    QByteArray frame(qint64 at, const std::vector<QByteArray>& payloads) const {
        QByteArray wire;
        enc.appendBinary(wire, ZDATA, PositionBytes(std::uint32_t(at)));
        for (std::size_t i = 0; i < payloads.size(); ++i)
            enc.appendSubpacket(wire, payloads[i].constData(), payloads[i].size(),
                                i + 1 == payloads.size() ? End::FrameEnd : End::Go);
        return wire;
    }
    QByteArray header(Type type, qint64 pos = 0) const {
        QByteArray wire;
        enc.appendBinary(wire, type, PositionBytes(std::uint32_t(pos)));
        return wire;
    }
    std::vector<Type> answers() {
        Decoder dec;
        std::vector<Event> events;
        dec.feed(receiver.takeOutput(1 << 20), events);
        std::vector<Type> types;
        for (const Event& e : events) types.push_back(e.type);
        return types;
    }
};

// Plain data beyond the size the file header gave is never written; a sender that keeps sending
// it fails for it. Before, 16 MB came after a header that announced 10 bytes.
TEST(ZmodemHostileSender, NothingIsWrittenBeyondTheAnnouncedSize) {
    const QByteArray big = RandomBytes(2 * kMaxSubpacket, 3);
    struct Case {
        const char* what;
        qint64 announced;
        std::vector<QByteArray> payloads;
        QByteArray written;  // what the sink holds after the first frame
    } cases[] = {
        {"16 KB after 10 announced", 10, {big.left(kMaxSubpacket), big.mid(kMaxSubpacket)}, {}},
        {"one byte more than announced, in a second subpacket",
         10,
         {big.left(10), big.mid(10, 1)},
         big.left(10)},
        {"one subpacket crossing the size", 100, {big.left(101)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandSender h;
        h.feed(h.fileHeader("f.bin", c.announced));
        EXPECT_EQ(h.answers(), std::vector<Type>{ZRPOS});
        h.feed(h.frame(0, c.payloads));
        EXPECT_EQ(h.answers(), std::vector<Type>{ZRPOS});  // asked again, not acknowledged
        EXPECT_EQ(h.stored->partial, c.written);
        const qint64 at = c.written.size();
        // The sender does it again and again from where it was asked to.
        for (int i = 0; i < 25 && h.receiver.status() != kFailed; ++i)
            h.feed(h.frame(
                at, std::vector<QByteArray>(c.payloads.begin() + (at ? 1 : 0), c.payloads.end())));
        EXPECT_EQ(h.receiver.status(), kFailed);
        EXPECT_EQ(h.receiver.failure(), Failure::TooLong);
        EXPECT_FALSE(h.stored->finished);
        EXPECT_LE(h.stored->partial.size(), c.announced);
    }
}

// A sender that announces no size is not refused: the free space of the disk bounds it.
TEST(ZmodemHostileSender, WithoutASizeTheDataIsTaken) {
    const QByteArray data = RandomBytes(3 * kMaxSubpacket, 4);
    HandSender h;
    h.feed(h.fileHeader("f.bin", -1));
    h.feed(h.frame(0, {data.left(kMaxSubpacket), data.mid(kMaxSubpacket, kMaxSubpacket),
                       data.mid(2 * kMaxSubpacket)}));
    h.feed(h.header(ZEOF, data.size()));
    EXPECT_TRUE(h.stored->finished);
    EXPECT_EQ(h.stored->complete, data);
    EXPECT_FALSE(h.receiver.endedShort());
}

// 100,000 bytes announced, 10 sent, then ZEOF: from a standard sender (a file that shrank while
// it was sent) it is stored and reported; from another copy of this engine, which never sends
// a short file, it fails with nothing stored. Before, both were stored as complete.
TEST(ZmodemHostileSender, AFileThatEndsShortOfItsSize) {
    const QByteArray ten = "0123456789";
    SubpacketCompressor packer;
    const QByteArray packedTen = packer.pack(ten).toByteArray();
    struct Case {
        const char* what;
        ReceiverOptions options;
        std::uint8_t zf3;
        QByteArray payload;
        qint64 announced;
        bool stored, endedShort;
    } cases[] = {
        {"standard sender", {false, true, true}, 0, ten, 100000, true, true},
        {"standard sender, exact size", {false, true, true}, 0, ten, 10, true, false},
        {"this engine, compressed",
         {false, true, true},
         kZfileCompressed,
         packedTen,
         100000,
         false,
         false},
        {"this engine, minimal escapes",
         {true, true, false},
         kZfileMinimalEscapes,
         ten,
         100000,
         false,
         false},
        // The bit means nothing where we did not offer what it takes up.
        {"compressed bit, not offered",
         {false, true, false},
         kZfileCompressed,
         ten,
         100000,
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandSender h(c.options);
        h.feed(h.fileHeader("f.bin", c.announced, c.zf3));
        h.feed(h.frame(0, {c.payload}));
        h.feed(h.header(ZEOF, ten.size()));
        EXPECT_EQ(h.stored->finished, c.stored);
        if (c.stored) {
            EXPECT_EQ(h.stored->complete, ten);
            EXPECT_EQ(h.receiver.endedShort(), c.endedShort);
            EXPECT_EQ(h.receiver.storedBytes(), ten.size());
            EXPECT_EQ(h.receiver.fileSize(), c.announced);
        } else {
            EXPECT_EQ(h.receiver.status(), kFailed);
            EXPECT_EQ(h.receiver.failure(), Failure::EndedShort);
            EXPECT_TRUE(h.stored->discarded);
            EXPECT_EQ(h.receiver.keptBytes(), 0);
        }
    }
}

// Headers that arrive every second keep the line busy, but no file bytes come: the receive ends
// within the limit, not after the 120 s the sender goes on. A slow sender that does send file
// bytes stays.
TEST(ZmodemHostileSender, ProgressNotActivityKeepsAReceiveGoing) {
    constexpr qint64 kRunMs = 120000;
    const HandSender shape;
    QByteArray sinit;
    {
        HeaderBytes none{};
        shape.enc.appendBinary(sinit, ZSINIT, none);
        shape.enc.appendSubpacket(sinit, "\0", 1, End::Wait);
    }
    struct Case {
        const char* what;
        bool singleFile;
        QByteArray first;  // once
        std::function<QByteArray(int)> every;
        bool fails;
    } cases[] = {
        {"ZRQINIT again and again", false, {}, [&](int) { return shape.header(ZRQINIT); }, true},
        {"ZSINIT again and again", false, {}, [&](int) { return sinit; }, true},
        {"empty ZDATA frames", true, shape.fileHeader("f.bin", 1000),
         [&](int) { return shape.frame(0, {QByteArray()}); }, true},
        {"the file header again and again", true, shape.fileHeader("f.bin", 1000),
         [&](int) { return shape.fileHeader("f.bin", 1000); }, true},
        {"one file byte a second", true, shape.fileHeader("f.bin", 1000),
         [&](int i) { return shape.frame(i, {QByteArray(1, 'x')}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandSender h({false, c.singleFile, false});
        if (!c.first.isEmpty()) h.feed(c.first);
        for (int i = 0; h.now < kRunMs && h.receiver.status() != kFailed; ++i) {
            h.feed(c.every(i));
            h.receiver.takeOutput(1 << 20);
            for (int t = 0; t < 10 && h.receiver.status() != kFailed; ++t) h.tick(100);
        }
        if (c.fails) {
            EXPECT_EQ(h.receiver.status(), kFailed);
            EXPECT_EQ(h.receiver.failure(), Failure::NoProgress);
            EXPECT_LE(h.now, kNoProgressLimitMs + 1000);
        } else {
            EXPECT_GT(h.receiver.status(), 0);
            EXPECT_EQ(h.stored->partial.size(), kRunMs / 1000);
        }
    }
}

// After the file, a sender that repeats ZFIN every second would move the end of the wait for
// its "OO" each time and hold the receiver for as long as it goes on.
TEST(ZmodemHostileSender, RepeatedZfinAfterTheFileDoesNotHoldTheReceiver) {
    HandSender h;
    h.feed(h.fileHeader("f.bin", 5));
    h.feed(h.frame(0, {"hello"}));
    h.feed(h.header(ZEOF, 5));
    ASSERT_TRUE(h.stored->finished);
    while (h.receiver.active() && h.now < 120000) {
        h.feed(h.header(ZFIN));
        h.receiver.takeOutput(1 << 20);
        for (int t = 0; t < 10; ++t) h.tick(100);
    }
    EXPECT_FALSE(h.receiver.active());
    EXPECT_LE(h.now, 20000);
    EXPECT_EQ(h.receiver.status(), kFinished);
}

}  // namespace
}  // namespace wp::zmodem::test
