// The counters behind the progress display: what the engines count as done after each
// acknowledgement, after damaged data and a ZRPOS, and what the meter makes of it over time.
#include <gtest/gtest.h>

#include "harness.h"
#include "zmodem/transfer_progress.h"

namespace wp::zmodem::test {
namespace {

QByteArray Hex(Type type, HeaderBytes bytes = {}) {
    QByteArray out;
    Encoder().appendHex(out, type, bytes);
    return out;
}

HeaderBytes Capabilities() {
    HeaderBytes caps{};
    caps[kZF0] = kCanFdx | kCanOvio | kCanFc32;
    return caps;
}

// The sender counts what the receiver confirmed: each ZACK, and the position of a ZRPOS
// after an error; the range it sends again is counted once, by position. The meter fed from
// it keeps its high-water mark when a stale ZRPOS points further back.
TEST(ZmodemProgress, SenderCountsConfirmedBytesOnce) {
    const qint64 size = 40000;
    Sender sender(OneSource(RandomBytes(size, 21)), SenderOptions{false, true});
    ProgressMeter meter;
    meter.begin(0);
    // The engine sees a fast line (its replies 1 ms apart), so that its window and pacing
    // let the data out; the meter sees the replies seconds apart.
    qint64 engineMs = 0;
    auto feed = [&](const QByteArray& bytes, qint64 ms) {
        sender.onReceived(bytes, ++engineMs);
        sender.takeOutput(1 << 20);
        meter.update(sender.bytesDone(), sender.fileSize(), ms);
    };
    sender.start(0);
    sender.takeOutput(1 << 20);
    EXPECT_EQ(sender.fileSize(), -1);  // no header yet
    feed(Hex(ZRINIT, Capabilities()), 100);
    EXPECT_EQ(sender.fileSize(), size);
    EXPECT_EQ(sender.bytesDone(), 0);
    feed(Hex(ZRPOS, PositionBytes(0)), 200);

    struct Step {
        Type type;
        std::uint32_t pos;
        qint64 ms;
        qint64 engineDone, meterDone;
    };
    const Step steps[] = {
        {ZACK, 2048, 1000, 2048, 2048},     {ZACK, 4096, 2000, 4096, 4096},
        {ZACK, 4096, 2100, 4096, 4096},      // a repeated acknowledgement adds nothing
        {ZACK, 1 << 20, 2200, 4096, 4096},   // beyond what was sent: not ours
        {ZRPOS, 6000, 3000, 6000, 6000},     // damaged after 6000: the receiver has 6000
        {ZACK, 8048, 4000, 8048, 8048},      // the resent range counts from 6000 on
        {ZRPOS, 2048, 5000, 2048, 8048},     // a stale ZRPOS: the meter does not count back
        {ZACK, 2560, 5500, 2560, 8048},      // resent, already counted
        {ZRPOS, 10240, 6000, 10240, 10240},  // the receiver has more than we knew
    };
    for (const Step& s : steps) {
        feed(Hex(s.type, PositionBytes(s.pos)), s.ms);
        EXPECT_EQ(sender.bytesDone(), s.engineDone) << "after " << int(s.type) << " " << s.pos;
        EXPECT_EQ(meter.figures(s.ms).bytes, s.meterDone)
            << "after " << int(s.type) << " " << s.pos;
    }
    // Over the last 5 s (1000 ms to 6000 ms) the count grew from 2048 to 10240, not by what
    // was sent twice.
    const TransferFigures f = meter.figures(6000);
    EXPECT_EQ(f.bytesPerSecond, (10240 - 2048) * 1000 / 5000);
    EXPECT_EQ(f.size, size);
    EXPECT_EQ(f.percent(), int(10240 * 100 / size));
}

// The receiver counts what it stored: damaged data and the frame after it add nothing, the
// data sent again from its ZRPOS counts once; the size is the one in the file header.
TEST(ZmodemProgress, ReceiverCountsStoredBytesOnce) {
    auto stored = std::make_shared<Stored>();
    Receiver receiver(MemorySinks(stored), ReceiverOptions{false, true});
    Encoder enc;
    enc.setCrc32(true);
    receiver.start(0);
    receiver.takeOutput(1 << 20);
    EXPECT_EQ(receiver.fileSize(), -1);

    QByteArray wire;
    enc.appendBinary(wire, ZFILE, HeaderBytes{0, 0, 0, 1});
    const QByteArray info = QByteArray("file.bin") + '\0' + "12288 0 100644" + '\0';
    enc.appendSubpacket(wire, info.constData(), info.size(), End::Wait);
    receiver.onReceived(wire, 10);
    EXPECT_EQ(receiver.fileSize(), 12288);
    EXPECT_EQ(receiver.bytesDone(), 0);

    const QByteArray data = RandomBytes(12288, 22);
    auto frame = [&](qint64 from, int subpackets, bool damageLast) {
        QByteArray out;
        enc.appendBinary(out, ZDATA, PositionBytes(std::uint32_t(from)));
        for (int i = 0; i < subpackets; ++i) {
            const qsizetype at = out.size();
            enc.appendSubpacket(out, data.constData() + from + i * 2048, 2048,
                                i + 1 == subpackets ? End::FrameEnd : End::Go);
            if (damageLast && i + 1 == subpackets) out[at + 100] = char(out[at + 100] ^ 0x04);
        }
        return out;
    };
    receiver.onReceived(frame(0, 2, false), 20);
    EXPECT_EQ(receiver.bytesDone(), 4096);
    receiver.onReceived(frame(4096, 2, true), 30);  // the second subpacket is damaged
    EXPECT_EQ(receiver.bytesDone(), 6144);
    receiver.onReceived(frame(8192, 1, false), 40);  // sent before our ZRPOS arrived: dropped
    EXPECT_EQ(receiver.bytesDone(), 6144);
    receiver.onReceived(frame(6144, 3, false), 50);  // resent from our position
    EXPECT_EQ(receiver.bytesDone(), 12288);
    EXPECT_EQ(stored->partial, data);
}

TEST(ZmodemProgress, MeterGivesNoFigureEarlyAndFallsInAStall) {
    ProgressMeter meter;
    meter.begin(0);
    // 1000 bytes a second for 10 s, updated every 100 ms.
    for (qint64 ms = 0; ms <= 10000; ms += 100) {
        meter.update(ms, 20000, ms);
        const TransferFigures f = meter.figures(ms);
        if (ms < ProgressMeter::kFirstFigureMs) {
            EXPECT_EQ(f.bytesPerSecond, -1) << ms;
            EXPECT_EQ(f.secondsLeft, -1) << ms;
        }
    }
    TransferFigures f = meter.figures(10000);
    EXPECT_EQ(f.bytesPerSecond, 1000);
    EXPECT_EQ(f.secondsLeft, 10);
    EXPECT_EQ(f.percent(), 50);
    // Nothing more arrives; the meter is still fed (the component's tick) and then not.
    qint64 last = f.bytesPerSecond;
    for (qint64 ms = 10500; ms <= 16000; ms += 500) {
        if (ms <= 12500) meter.update(10000, 20000, ms);
        f = meter.figures(ms);
        if (last > 0) {
            EXPECT_LT(f.bytesPerSecond, last) << ms;  // falls, never frozen
        }
        last = f.bytesPerSecond;
        if (f.bytesPerSecond > 0) {
            EXPECT_GT(f.secondsLeft, 10) << ms;
        }
    }
    EXPECT_EQ(f.bytesPerSecond, 0);
    EXPECT_EQ(f.secondsLeft, -1);  // no estimate without a rate
    EXPECT_EQ(f.bytes, 10000);
}

TEST(ZmodemProgress, ShareAndEnd) {
    struct Case {
        const char* what;
        qint64 bytes, size;
        bool complete;
        int percent;
        qint64 shownSize;
    };
    const Case cases[] = {
        {"size unknown", 500, -1, false, -1, -1},
        {"one byte short is not 100", 9999, 10000, false, 99, 10000},
        {"all bytes", 10000, 10000, false, 100, 10000},
        {"header said less than came", 12000, 10000, false, 100, 12000},
        {"empty file running", 0, 0, false, 0, 0},
        {"empty file complete", 0, 0, true, 100, 0},
        {"complete without a size", 700, -1, true, 100, 700},
        {"failed half way", 5000, 10000, false, 50, 10000},
    };
    for (const Case& c : cases) {
        ProgressMeter meter;
        meter.begin(0);
        meter.update(c.bytes, c.size, 100);
        if (c.complete) meter.end(true);
        const TransferFigures f = meter.figures(200);
        EXPECT_EQ(f.percent(), c.percent) << c.what;
        EXPECT_EQ(f.size, c.shownSize) << c.what;
    }
    ProgressMeter meter;
    meter.begin(0);
    meter.update(4000, 10000, 100);
    meter.end(false);
    meter.update(9000, 10000, 200);  // after the end nothing changes
    EXPECT_FALSE(meter.figures(300).running);
    EXPECT_EQ(meter.figures(300).bytes, 4000);
}

}  // namespace
}  // namespace wp::zmodem::test

namespace wp::zmodem {
namespace {

// A file that continues an earlier call's partial starts with its kept bytes done, but they
// did not move now: the rate counts only what came after them.
TEST(ZmodemProgress, ContinuedFileCountsTheRateFromItsKeptBytes) {
    ProgressMeter meter;
    meter.begin(0);
    meter.update(0, 10000, 100);
    meter.continueFrom(6000, 200);
    for (qint64 ms = 300; ms <= 4200; ms += 100) meter.update(6000 + (ms - 200), 10000, ms);
    const TransferFigures f = meter.figures(4200);
    EXPECT_EQ(f.bytes, 10000);
    EXPECT_EQ(f.percent(), 100);
    EXPECT_NEAR(f.bytesPerSecond, 1000, 50);
}

}  // namespace
}  // namespace wp::zmodem
