// Faults injected on the simulated line: each transfer either recovers with an identical
// file or ends failed on both sides with nothing stored, and always within the time limit.
#include <gtest/gtest.h>

#include <cerrno>

#include "harness.h"
#include "zmodem/encoder.h"

namespace wp::zmodem::test {
namespace {

constexpr qint64 kEndsWithinMs = 60000;

struct Transfer {
    std::shared_ptr<Stored> stored = std::make_shared<Stored>();
    QByteArray data;
    Sender sender;
    Receiver receiver;
    Line line;
    explicit Transfer(QByteArray d, bool minimal = false)
        : data(d),
          sender(OneSource(d), SenderOptions{minimal, true}),
          receiver(MemorySinks(stored), ReceiverOptions{minimal, true}) {}
    void start() {
        sender.start(0);
        receiver.start(0);
    }
    void go(qint64 limitMs = 600000) { line.run(sender, receiver, limitMs); }
    bool recoveredIdentical() const {
        return sender.status() == kFinished && receiver.status() == kFinished && stored->finished &&
               stored->complete == data;
    }
    bool failedClean() const {
        return sender.status() == kFailed && receiver.status() == kFailed && !stored->finished &&
               stored->partial.isEmpty();
    }
};

// Flips one bit at each of the given offsets of the sender's output.
Fault FlipAt(std::vector<qint64> offsets) {
    return [offsets](QByteArray& chunk, qint64 at) {
        for (qint64 o : offsets)
            if (o >= at && o < at + chunk.size()) chunk[o - at] = char(chunk[o - at] ^ 0x10);
    };
}

TEST(ZmodemFaults, FlippedBitsAnywhereRecover) {
    const QByteArray data = RandomBytes(40000, 5);
    // Offsets in the ZRQINIT, the ZFILE, the first ZDATA header, inside data, near the end.
    for (qint64 offset : {5, 30, 60, 90, 1500, 9000, 20001, 40500}) {
        Transfer r(data);
        r.line.toReceiver.fault = FlipAt({offset});
        r.start();
        r.go();
        EXPECT_TRUE(r.recoveredIdentical())
            << "offset " << offset << " " << r.sender.errorText().toStdString();
    }
}

// A subpacket is damaged, and then the header of the frame the sender resends from there. The
// receiver, which waits for just that frame, asks for it again at once: the sender streams on
// to the end of its window, and the line would fall quiet only seconds later.
TEST(ZmodemFaults, ADamagedHeaderOfTheResentFrameIsAskedForAgainAtOnce) {
    const QByteArray data = RandomBytes(4 << 20, 24);
    auto finishedAt = [&](Fault fault) {
        Transfer r(data);
        r.line.toReceiver.fault = std::move(fault);
        r.start();
        while (r.sender.status() > 0 && r.line.nowMs < kEndsWithinMs) r.go(r.line.tickMs);
        const qint64 doneMs = r.line.nowMs;
        r.go(10000);
        return r.recoveredIdentical() ? doneMs : qint64(-1);
    };
    auto flipped = std::make_shared<int>(0);
    const qint64 clean = finishedAt({});
    const qint64 damaged = finishedAt(ErrorAndItsResentFrame(1 << 20, 6, flipped));
    ASSERT_GT(clean, 0);
    ASSERT_EQ(*flipped, 2);
    ASSERT_GT(damaged, 0);
    EXPECT_LE(damaged - clean, 500);
}

TEST(ZmodemFaults, FlippedBitsInTheAnswersRecover) {
    const QByteArray data = RandomBytes(40000, 6);
    for (qint64 offset : {3, 25, 40, 70, 100, 200, 300}) {
        Transfer r(data);
        r.line.toSender.fault = FlipAt({offset});
        r.start();
        r.go();
        EXPECT_TRUE(r.recoveredIdentical()) << "offset " << offset;
    }
}

TEST(ZmodemFaults, NoisyLineBothWays) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        Transfer r(RandomBytes(200000, seed), seed % 2 == 0);
        r.line.toReceiver.bytesPerSecond = r.line.toSender.bytesPerSecond = 38400;
        auto gen = std::make_shared<std::mt19937>(seed);
        Fault noise = [gen](QByteArray& chunk, qint64) {
            for (auto& c : chunk)
                if ((*gen)() % 5000 == 0) c = char(c ^ (1 << ((*gen)() % 8)));
        };
        r.line.toReceiver.fault = r.line.toSender.fault = noise;
        r.start();
        r.go();
        EXPECT_TRUE(r.recoveredIdentical()) << "seed " << seed;
    }
}

TEST(ZmodemFaults, LostSubpacketAndTruncatedHeader) {
    const QByteArray data = RandomBytes(50000, 7);
    struct {
        qint64 from, count;
    } cuts[] = {{3000, 2100}, {60, 8}, {20000, 3}, {45, 30}};
    for (const auto& cut : cuts) {
        Transfer r(data);
        r.line.toReceiver.fault = [cut](QByteArray& chunk, qint64 at) {
            const qint64 from = std::max(cut.from, at),
                         to = std::min(cut.from + cut.count, at + chunk.size());
            if (from < to) chunk.remove(from - at, to - from);
        };
        r.start();
        r.go();
        EXPECT_TRUE(r.recoveredIdentical()) << "cut at " << cut.from;
    }
}

TEST(ZmodemFaults, VanishedPeerEndsBothSidesFailed) {
    Transfer r(RandomBytes(300000, 8));
    r.line.toReceiver.bytesPerSecond = r.line.toSender.bytesPerSecond = 3840;
    r.start();
    r.go(5000);  // well into the data
    ASSERT_GT(r.stored->partial.size(), 0);
    r.line.toReceiver.silent = r.line.toSender.silent = true;
    const qint64 lostAt = r.line.nowMs;
    while (r.line.nowMs - lostAt < kEndsWithinMs &&
           (r.sender.status() > 0 || r.receiver.status() > 0))
        r.go(100);
    EXPECT_EQ(r.sender.status(), kFailed);
    EXPECT_EQ(r.receiver.status(), kFailed);
    EXPECT_EQ(r.sender.failure(), Failure::PeerSilent);
    EXPECT_EQ(r.receiver.failure(), Failure::PeerSilent);
    EXPECT_TRUE(r.stored->discarded);
    EXPECT_TRUE(r.stored->partial.isEmpty());
}

TEST(ZmodemFaults, SilentReceiverFromTheStart) {
    Transfer r(RandomBytes(1000, 9));
    r.line.toSender.silent = true;  // the receiver's answers never arrive
    r.start();
    r.go(kEndsWithinMs);
    EXPECT_EQ(r.sender.status(), kFailed);
    EXPECT_EQ(r.receiver.status(), kFailed);  // told by the sender's abort, or by its own limit
    EXPECT_FALSE(r.stored->finished);
}

// Nobody answers, and the line either stays silent or gives back all the sender writes (a
// loopback, or a modem in command mode that echoes): the sender gives up all the same.
TEST(ZmodemFaults, NoReceiverOnASilentOrEchoingLine) {
    for (bool echo : {false, true}) {
        SCOPED_TRACE(echo ? "echoing line" : "silent line");
        Sender sender(OneSource(RandomBytes(1000, 1)));
        sender.start(0);
        qint64 now = 0;
        for (; now <= 2 * kEndsWithinMs && sender.active(); now += 10) {
            const QByteArray out = sender.takeOutput(1 << 20);
            if (echo) sender.onReceived(out, now);
            sender.onTick(now);
            (void)sender.takeText();
        }
        EXPECT_EQ(sender.status(), kFailed);
        EXPECT_LE(now, kEndsWithinMs);
    }
}

TEST(ZmodemFaults, CanStormAbortsBothWays) {
    for (bool towardReceiver : {true, false}) {
        Transfer r(RandomBytes(100000, 10));
        const qint64 stormAt = towardReceiver ? 5000 : 100;  // the answers are short
        Fault storm = [stormAt](QByteArray& chunk, qint64 at) {
            if (at <= stormAt && at + chunk.size() > stormAt)
                chunk.insert(stormAt - at, QByteArray(8, '\x18'));
        };
        (towardReceiver ? r.line.toReceiver : r.line.toSender).fault = storm;
        if (!towardReceiver)
            r.line.toReceiver.bytesPerSecond = r.line.toSender.bytesPerSecond = 3840;
        r.start();
        r.go(kEndsWithinMs);
        EXPECT_EQ(r.receiver.status(), kFailed);
        EXPECT_EQ(r.sender.status(), kFailed);
        EXPECT_EQ((towardReceiver ? r.receiver.failure() : r.sender.failure()),
                  Failure::PeerCancelled);
        EXPECT_FALSE(r.stored->finished);
        EXPECT_FALSE(r.receiver.active());
    }
}

TEST(ZmodemFaults, AbortSendsCancelAndFailsAtOnce) {
    Transfer r(RandomBytes(100000, 11));
    r.line.toReceiver.bytesPerSecond = r.line.toSender.bytesPerSecond = 3840;
    r.start();
    r.go(3000);
    r.receiver.abort(r.line.nowMs);
    EXPECT_EQ(r.receiver.status(), kFailed);
    EXPECT_TRUE(r.receiver.takePurgeRequest());
    EXPECT_TRUE(r.stored->discarded);
    EXPECT_TRUE(r.receiver.takeOutput(100).startsWith(QByteArray(8, '\x18')));
    // Sent on purpose now: the sender sees the abort.
    r.receiver.onTick(r.line.nowMs);
    r.sender.onReceived(Encoder::AbortSequence(), r.line.nowMs);
    EXPECT_EQ(r.sender.status(), kFailed);
    EXPECT_EQ(r.receiver.failure(), Failure::Stopped);
    EXPECT_EQ(r.sender.failure(), Failure::PeerCancelled);
}

TEST(ZmodemFaults, WriteErrorTellsTheSenderAndStoresNothing) {
    // Each side's reason for the user: a full disk is told apart from other write errors.
    struct {
        int errorNumber;
        Failure receiverSays;
    } cases[] = {{ENOSPC, Failure::DiskFull}, {EIO, Failure::CannotWrite}};
    for (const auto& c : cases) {
        Transfer r(RandomBytes(50000, 12));
        r.stored->failWriteAfter = 20000;
        r.stored->failErrno = c.errorNumber;
        r.start();
        r.go(kEndsWithinMs);
        EXPECT_TRUE(r.failedClean());
        EXPECT_TRUE(r.stored->discarded);
        EXPECT_TRUE(r.sender.errorText().contains("write")) << r.sender.errorText().toStdString();
        EXPECT_EQ(r.receiver.failure(), c.receiverSays);
        EXPECT_EQ(r.sender.failure(), Failure::PeerCannotWrite);
    }
}

// The receiver asked for data again (a stale header looked like a gap) while our last ZEOF
// was on its way; the ZEOF then completed the file. Its ZRINIT comes after its ZRPOS, when we
// are already resending: the file is stored, and the session must go on to its end.
TEST(ZmodemFaults, ZrinitAfterAZrposThatCrossedOurLastZeof) {
    const QByteArray data = RandomBytes(20000, 13);
    Sender sender(OneSource(data), SenderOptions{false, true});
    Encoder receiverSide;
    auto hex = [&](Type type, HeaderBytes bytes) {
        QByteArray out;
        receiverSide.appendHex(out, type, bytes);
        return out;
    };
    HeaderBytes caps{};
    caps[kZF0] = kCanFdx | kCanOvio | kCanFc32;
    sender.start(0);
    sender.takeOutput(1 << 20);
    sender.onReceived(hex(ZRINIT, caps), 10);
    sender.takeOutput(1 << 20);  // ZFILE
    sender.onReceived(hex(ZRPOS, PositionBytes(0)), 20);
    sender.takeOutput(1 << 20);
    for (std::uint32_t pos = 2048; pos < 20000; pos += 2048) {  // the window opens on ZACKs
        sender.onReceived(hex(ZACK, PositionBytes(pos)), 20);
        sender.takeOutput(1 << 20);  // the rest of the data, at last with ZEOF
    }
    sender.onReceived(hex(ZRPOS, PositionBytes(10000)) + hex(ZRINIT, caps), 30);
    const QByteArray after = sender.takeOutput(1 << 20);
    EXPECT_TRUE(after.contains(hex(ZFIN, {}))) << "no ZFIN after the file was confirmed";
    sender.onReceived(hex(ZFIN, {}), 40);
    sender.takeOutput(1 << 20);  // "OO"
    EXPECT_EQ(sender.status(), kFinished) << sender.errorText().toStdString();
    EXPECT_EQ(sender.filesSent(), 1);
}

// A peer that goes on sending while it reads nothing (its side of the line stopped taking):
// whatever it asks for again and again, the answers waiting for the line stay within a small
// queue; the receiver keeps the newest, and a prefix's CRC is read from the file only once.
TEST(ZmodemFaults, APeerThatDoesNotReadCannotGrowTheQueue) {
    constexpr int kRequests = 50000;
    constexpr qsizetype kBound = kMaxQueuedHeaderBytes + 2048;
    Encoder peer;
    peer.setCrc32(true);
    auto hex = [&](Type type, HeaderBytes bytes = {}) {
        QByteArray out;
        peer.appendHex(out, type, bytes);
        return out;
    };
    {
        SCOPED_TRACE("receiver asked for ZACK after every subpacket");
        Receiver receiver(MemorySinks(std::make_shared<Stored>()), ReceiverOptions{false, true});
        receiver.start(0);
        QByteArray in;
        HeaderBytes binary{};
        binary[kZF0] = 1;
        peer.appendBinary(in, ZFILE, binary);
        const QByteArray info(
            "file.bin\0"
            "1000000",
            16);
        peer.appendSubpacket(in, info.constData(), info.size(), End::Wait);
        peer.appendBinary(in, ZDATA, PositionBytes(0));
        for (int i = 0; i < kRequests; ++i) peer.appendSubpacket(in, "abcd", 4, End::Query);
        receiver.onReceived(in, 10);
        const QByteArray out = receiver.takeOutput(1 << 30);
        EXPECT_LE(out.size(), kBound);
        EXPECT_TRUE(out.endsWith(hex(ZACK, PositionBytes(4 * kRequests))));
        EXPECT_GT(receiver.status(), 0);
    }
    struct Counted : MemorySource {
        Counted(QByteArray data, std::shared_ptr<qint64> counter)
            : MemorySource(std::move(data)), bytesRead(std::move(counter)) {}
        bool read(qint64 offset, qint64 maxBytes, QByteArray& out) override {
            *bytesRead += maxBytes;
            return MemorySource::read(offset, maxBytes, out);
        }
        std::shared_ptr<qint64> bytesRead;
    };
    HeaderBytes caps{};
    caps[kZF0] = kCanFdx | kCanOvio | kCanFc32;
    const struct {
        const char* what;
        QByteArray request;
    } cases[] = {{"sender asked to repeat its ZFILE", hex(ZNAK)},
                 {"sender challenged", hex(ZCHALLENGE, PositionBytes(1234))},
                 {"sender asked for a prefix's CRC", hex(ZCRC, PositionBytes(60000))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytesRead = std::make_shared<qint64>(0);
        Sender sender([bytesRead, left = true]() mutable -> std::unique_ptr<Source> {
            if (!std::exchange(left, false)) return nullptr;
            return std::make_unique<Counted>(RandomBytes(100000, 14), bytesRead);
        });
        sender.start(0);
        sender.takeOutput(1 << 20);
        sender.onReceived(hex(ZRINIT, caps), 10);  // the sender's ZFILE waits in the queue
        QByteArray in;
        for (int i = 0; i < kRequests; ++i) in += c.request;
        sender.onReceived(in, 20);
        EXPECT_LE(sender.takeOutput(1 << 30).size(), kBound);
        EXPECT_GT(sender.status(), 0);
        EXPECT_LE(*bytesRead, 60000);
    }
}

}  // namespace
}  // namespace wp::zmodem::test
