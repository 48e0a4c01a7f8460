// Lines with delay: on a table of lines (rate, one-way delay, bit errors, a modem buffer no
// purge reaches) the two engines must reach a share of the line's capacity. A sender whose
// limits do not follow the round trip starves a delayed line and its measured rate falls with
// the window: such a sender reaches a small fraction of these shares.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "harness.h"

namespace wp::zmodem::test {
namespace {

struct DelayedLine {
    const char* name;
    qint64 bytesPerSecond;
    qint64 delayMs;    // each way
    qint64 errorGap;   // about one flipped bit in this many bytes each way; 0: clean
    qint64 fileBytes;  // enough for the transfer to outlast its start-up
    double minShare;   // of the line's capacity, once the handshakes' trips are taken off
};

void PrintTo(const DelayedLine& l, std::ostream* os) {
    *os << l.name;
}

class ZmodemDelayedLine : public ::testing::TestWithParam<DelayedLine> {};

TEST_P(ZmodemDelayedLine, KeepsTheLineFull) {
    const DelayedLine& c = GetParam();
    const QByteArray data = RandomBytes(c.fileBytes, unsigned(c.delayMs + c.bytesPerSecond));
    auto stored = std::make_shared<Stored>();
    Sender sender(OneSource(data), SenderOptions{true, true});
    Receiver receiver(MemorySinks(stored), ReceiverOptions{true, true});
    Line line;
    line.tickMs = c.bytesPerSecond > 100000 ? 1 : 10;
    for (Direction* d : {&line.toReceiver, &line.toSender}) {
        d->bytesPerSecond = c.bytesPerSecond;
        d->delayMs = c.delayMs;
        d->keptOnPurge = 4096;  // what a modem holds of its own
    }
    if (c.errorGap > 0) {
        const auto seed = unsigned(std::hash<std::string>()(c.name));
        line.toReceiver.fault = BitErrors(c.errorGap, seed);
        line.toSender.fault = BitErrors(c.errorGap, seed + 1);
    }
    sender.start(0);
    receiver.start(0);
    while (sender.status() > 0 && line.nowMs < 600000) line.run(sender, receiver, line.tickMs);
    ASSERT_EQ(sender.status(), kFinished) << sender.errorText().toStdString();
    const qint64 doneMs = line.nowMs;
    line.run(sender, receiver, 10000);
    EXPECT_EQ(receiver.status(), kFinished) << receiver.errorText().toStdString();
    EXPECT_EQ(stored->complete, data);
    // The session's handshakes take about eight one-way trips whatever the sender does.
    const double ideal = double(c.fileBytes) * 1000.0 / double(c.bytesPerSecond);
    const double share = ideal / double(doneMs - 8 * c.delayMs);
    EXPECT_GE(share, c.minShare);
    RecordProperty("share", std::to_string(share));
}

// Fast lines are 2 MB/s (a network modem), their errors one in 1,000,000 bytes (one in 25,000
// would leave less between two errors than one round trip carries); slower ones one in 25,000.
// On the slow lines with errors the subpackets shrink to what the error rate pays for: with
// the sizes of a clean line every error costs a subpacket of 2-4 KB, and these two lines reach
// about 0.86 and 0.78.
INSTANTIATE_TEST_SUITE_P(
    Lines, ZmodemDelayedLine,
    ::testing::Values(DelayedLine{"v34_no_delay", 3840, 0, 0, 60 * 1024, 0.95},
                      DelayedLine{"v34_100ms", 3840, 100, 0, 60 * 1024, 0.95},
                      DelayedLine{"v34_300ms", 3840, 300, 0, 60 * 1024, 0.95},
                      // A clean slow line soon has the largest subpackets (with 2 KB
                      // throughout: 0.9925).
                      DelayedLine{"v34_long_file", 3840, 0, 0, 320 * 1024, 0.9935},
                      DelayedLine{"v34_no_delay_errors", 3840, 0, 25000, 60 * 1024, 0.85},
                      DelayedLine{"v34_100ms_errors", 3840, 100, 25000, 60 * 1024, 0.88},
                      DelayedLine{"v34_300ms_errors", 3840, 300, 25000, 60 * 1024, 0.7},
                      DelayedLine{"fast_serial_150ms", 11520, 150, 0, 200 * 1024, 0.95},
                      DelayedLine{"fast_serial_150ms_errors", 11520, 150, 25000, 200 * 1024, 0.8},
                      DelayedLine{"net_20ms", 2000000, 20, 0, 4 << 20, 0.9},
                      DelayedLine{"net_150ms", 2000000, 150, 0, 4 << 20, 0.75},
                      DelayedLine{"net_20ms_errors", 2000000, 20, 1000000, 4 << 20, 0.8},
                      DelayedLine{"net_150ms_errors", 2000000, 150, 1000000, 4 << 20, 0.35},
                      // Start-up: a sender without a window streams from the first byte and
                      // reaches a little over 1 here (a single file's handshakes take seven
                      // one-way trips, not eight); one that spends round trips finding the
                      // line's rate loses them (three round trips: about 0.8 at 150 ms).
                      DelayedLine{"net_start_50ms", 2000000, 50, 0, 2 << 20, 1.0},
                      DelayedLine{"net_start_150ms", 2000000, 150, 0, 2 << 20, 1.05},
                      DelayedLine{"net_start_fast_150ms", 8000000, 150, 0, 8 << 20, 1.05}),
    [](const ::testing::TestParamInfo<DelayedLine>& i) { return std::string(i.param.name); });

// On a slow line with a long round trip: when the sender finished, or -1.
qint64 FinishedAt(const QByteArray& data, Fault toReceiver, Fault toSender) {
    auto stored = std::make_shared<Stored>();
    Sender sender(OneSource(data), SenderOptions{true, true});
    Receiver receiver(MemorySinks(stored), ReceiverOptions{true, true});
    Line line;
    for (Direction* d : {&line.toReceiver, &line.toSender}) {
        d->bytesPerSecond = 3840;
        d->delayMs = 300;
    }
    line.toReceiver.fault = std::move(toReceiver);
    line.toSender.fault = std::move(toSender);
    sender.start(0);
    receiver.start(0);
    while (sender.status() > 0 && line.nowMs < 300000) line.run(sender, receiver, line.tickMs);
    const qint64 doneMs = line.nowMs;
    line.run(sender, receiver, 10000);
    if (sender.status() != kFinished || stored->complete != data) return -1;
    return doneMs;
}

Fault Cut(qint64 from, qint64 count) {
    return [=](QByteArray& chunk, qint64 at) {
        const qint64 a = std::max(from, at), b = std::min(from + count, at + chunk.size());
        if (a < b) chunk.remove(a - at, b - a);
    };
}

// A lost subpacket, or a lost acknowledgement, is made good within about a round trip and the
// data that was on its way: nobody waits for a time-out, and a long round trip is not taken
// for a loss.
TEST(ZmodemDelayedLoss, RecoveredWithinAboutARoundTrip) {
    const QByteArray data = RandomBytes(40 * 1024, 21);
    const qint64 clean = FinishedAt(data, {}, {});
    ASSERT_GT(clean, 0);
    // 2100 bytes of data; then an acknowledgement (the receiver's answers are 20-byte hex
    // headers: the ninth starts past byte 160).
    const qint64 lostData = FinishedAt(data, Cut(20000, 2100), {});
    const qint64 lostAck = FinishedAt(data, {}, Cut(170, 20));
    EXPECT_GT(lostData, 0);
    EXPECT_GT(lostAck, 0);
    // What was lost and what followed it in the round trip: 2100 bytes, 600 ms of the line
    // and the port's margin, and the resent subpacket, at 3840 bytes/s.
    EXPECT_LE(lostData - clean, 2500);
    EXPECT_LE(lostAck - clean, 1000);
}

// The route gets shorter just as a subpacket is damaged, and so is the first one the sender
// resends: the receiver's second request comes back sooner than any round trip measured, so
// the sender takes it for one that crossed its going back. The receiver waits for the data it
// asked for, and the sender finds out when the acknowledgement it asked for does not come:
// not seconds later, when the receiver's line has been quiet for long.
TEST(ZmodemDelayedLoss, ARepeatedRequestFasterThanTheRoundTripIsAnswered) {
    const QByteArray data = RandomBytes(4 << 20, 23);
    const qint64 errorAt = 1 << 20;
    struct Run {
        qint64 doneMs = -1;
        int flips = 0;
    };
    auto run = [&](bool shortened) {
        auto stored = std::make_shared<Stored>();
        Sender sender(OneSource(data), SenderOptions{true, true});
        Receiver receiver(MemorySinks(stored), ReceiverOptions{true, true});
        Line line;
        line.toReceiver.delayMs = line.toSender.delayMs = 100;
        auto flipped = std::make_shared<int>(0);
        if (shortened) {
            line.toReceiver.fault = ErrorAndItsResentFrame(errorAt, 64, flipped, [&line] {
                line.toReceiver.delayMs = line.toSender.delayMs = 0;
            });
        }
        sender.start(0);
        receiver.start(0);
        Run r;
        while (sender.status() > 0 && line.nowMs < 60000) line.run(sender, receiver, line.tickMs);
        if (sender.status() == kFinished && stored->complete == data) r.doneMs = line.nowMs;
        r.flips = *flipped;
        return r;
    };
    const Run clean = run(false), shortened = run(true);
    ASSERT_GT(clean.doneMs, 0);
    ASSERT_EQ(shortened.flips, 2);  // both subpackets were damaged
    ASSERT_GT(shortened.doneMs, 0);
    // The first error of the session: how long the line takes to answer a going back is not
    // known yet (it may hold data no purge reaches), so the sender gives it a second. One that
    // waits for the receiver's quiet-line request loses 3-4 s.
    EXPECT_LE(shortened.doneMs - clean.doneMs, 1500);
}

// A peer that vanishes on a line with a long round trip still ends the transfer within 60 s.
TEST(ZmodemDelayedLoss, VanishedPeerEndsWithinAMinute) {
    auto stored = std::make_shared<Stored>();
    Sender sender(OneSource(RandomBytes(300000, 22)), SenderOptions{true, true});
    Receiver receiver(MemorySinks(stored), ReceiverOptions{true, true});
    Line line;
    for (Direction* d : {&line.toReceiver, &line.toSender}) {
        d->bytesPerSecond = 3840;
        d->delayMs = 300;
    }
    sender.start(0);
    receiver.start(0);
    line.run(sender, receiver, 8000);
    ASSERT_GT(stored->partial.size(), 0);
    line.toReceiver.silent = line.toSender.silent = true;
    const qint64 lostAt = line.nowMs;
    while (line.nowMs - lostAt < 60000 && (sender.status() > 0 || receiver.status() > 0))
        line.run(sender, receiver, 100);
    EXPECT_EQ(sender.status(), kFailed);
    EXPECT_EQ(receiver.status(), kFailed);
}

}  // namespace
}  // namespace wp::zmodem::test
