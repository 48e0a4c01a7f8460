// Two engines back to back: every size that matters, both escape agreements, several files in
// one session, a slow line, and the end of the transfer leaving the text stream clean.
#include <gtest/gtest.h>

#include "harness.h"

namespace wp::zmodem::test {
namespace {

struct Pair {
    std::shared_ptr<Stored> stored = std::make_shared<Stored>();
    Sender sender;
    Receiver receiver;
    Line line;
    Pair(const QByteArray& data, bool senderMinimal = false, bool receiverMinimal = false)
        : sender(OneSource(data), SenderOptions{senderMinimal, true}),
          receiver(MemorySinks(stored), ReceiverOptions{receiverMinimal, true}) {}
    void run(qint64 limitMs = 600000) {
        sender.start(line.nowMs);
        receiver.start(line.nowMs);
        line.run(sender, receiver, limitMs);
    }
};

class ZmodemSizes : public ::testing::TestWithParam<qsizetype> {};

TEST_P(ZmodemSizes, ArrivesIdentical) {
    const QByteArray data = RandomBytes(GetParam(), unsigned(GetParam()));
    Pair p(data);
    p.run();
    EXPECT_EQ(p.sender.status(), kFinished) << p.sender.errorText().toStdString();
    EXPECT_EQ(p.receiver.status(), kFinished) << p.receiver.errorText().toStdString();
    EXPECT_FALSE(p.sender.active());
    EXPECT_FALSE(p.receiver.active());
    EXPECT_TRUE(p.stored->finished);
    EXPECT_EQ(p.stored->complete, data);
    EXPECT_EQ(p.stored->offer.size, data.size());
    EXPECT_TRUE(p.line.senderText.isEmpty());
    EXPECT_TRUE(p.line.receiverText.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZmodemSizes,
                         ::testing::Values(0, 1, 511, 1023, 1024, 1025, 8192, 8193, 100 * 1024,
                                           3 * 1024 * 1024 + 7));

TEST(ZmodemTransfer, MinimalEscapesOnlyWhenBothSidesOfferThem) {
    QByteArray data;
    for (int i = 0; i < 64 * 1024; ++i) data.append(char(i % 7 == 0 ? 0x11 : i & 0xFF));
    struct {
        bool sender, receiver;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    qint64 carried[4];
    int i = 0;
    for (const auto& c : cases) {
        Pair p(data, c.sender, c.receiver);
        p.run();
        EXPECT_EQ(p.receiver.status(), kFinished);
        EXPECT_EQ(p.stored->complete, data);
        carried[i++] = p.line.toReceiver.carried;
    }
    // Only the last pair agreed; the others escaped the flow-control bytes.
    EXPECT_LT(carried[3], carried[0] - 8000);
    EXPECT_EQ(carried[1], carried[0]);
    EXPECT_EQ(carried[2], carried[0]);
}

TEST(ZmodemTransfer, SessionOfSeveralFiles) {
    std::vector<QByteArray> files = {RandomBytes(5000, 1), QByteArray(), RandomBytes(70000, 2)};
    auto next = std::make_shared<size_t>(0);
    SourceQueue queue = [files, next]() -> std::unique_ptr<Source> {
        if (*next >= files.size()) return nullptr;
        const size_t i = (*next)++;
        return std::make_unique<MemorySource>(files[i], "f" + QByteArray::number(int(i)));
    };
    std::vector<QByteArray> got;
    auto current = std::make_shared<Stored>();
    auto allStored = std::make_shared<std::vector<std::shared_ptr<Stored>>>();
    SinkFactory sinks = [allStored](const FileOffer& offer, QString*) -> std::unique_ptr<Sink> {
        allStored->push_back(std::make_shared<Stored>());
        allStored->back()->offer = offer;
        return std::make_unique<MemorySink>(allStored->back());
    };
    Sender sender(queue, SenderOptions{false, false});
    Receiver receiver(sinks, ReceiverOptions{false, false});
    Line line;
    sender.start(0);
    receiver.start(0);
    line.run(sender, receiver, 600000);
    ASSERT_EQ(receiver.status(), kFinished);
    ASSERT_EQ(sender.status(), kFinished);
    ASSERT_EQ(allStored->size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ((*allStored)[i]->complete, files[i]);
        EXPECT_EQ((*allStored)[i]->offer.name, "f" + QByteArray::number(int(i)));
    }
}

// On a slow line the sender hands the port only what the line carries before the next call,
// once the first acknowledgements told it the rate: an error then loses little beyond the
// damaged subpacket, even where the port cannot drop what it holds.
TEST(ZmodemTransfer, SlowLineKeepsLittleQueuedAndUsesItsCapacity) {
    const QByteArray data = RandomBytes(60 * 1024, 9);
    Pair p(data, true, true);
    p.line.toReceiver.bytesPerSecond = p.line.toSender.bytesPerSecond = 3840;
    qint64 maxQueued = 0;
    p.sender.start(0);
    p.receiver.start(0);
    while (p.line.nowMs < 100000 && (p.sender.active() || p.receiver.active())) {
        p.line.run(p.sender, p.receiver, 10);
        if (p.line.nowMs > 2000)  // the first subpacket was acknowledged
            maxQueued = std::max(maxQueued, p.line.toReceiver.queued.size());
    }
    EXPECT_EQ(p.stored->complete, data);
    EXPECT_LE(maxQueued, 900);  // about 60 ms of the line beyond its floor, not subpackets
    const double rate = double(data.size()) / (double(p.line.nowMs) / 1000.0) / 3840.0;
    EXPECT_GT(rate, 0.95);
}

TEST(ZmodemTransfer, AnErrorOnASlowLineCostsLittleMoreThanItsSubpacket) {
    const QByteArray data = RandomBytes(60 * 1024, 10);
    auto carried = [&](std::vector<qint64> flips) {
        Pair p(data, true, true);
        p.line.toReceiver.bytesPerSecond = p.line.toSender.bytesPerSecond = 3840;
        p.line.toReceiver.keptOnPurge = 4096;
        p.line.toReceiver.fault = [flips](QByteArray& chunk, qint64 at) {
            for (qint64 o : flips)
                if (o >= at && o < at + chunk.size()) chunk[o - at] = char(chunk[o - at] ^ 0x10);
        };
        p.run(100000);
        EXPECT_EQ(p.stored->complete, data);
        return p.line.toReceiver.carried;
    };
    const qint64 clean = carried({});
    // At 20 000 the subpackets are 2 KB; the damaged one and what the port held are lost. The
    // rest goes in 512-byte subpackets (an error per 20 KB pays for no more), whose ends cost
    // about 400 bytes more than the rest's 2 KB ones.
    EXPECT_LE(carried({20000}) - clean, 2048 + 1200 + 400);
}

// A fast line asks for few acknowledgements; when it then turns slow the window shrinks
// below what was sent since the last request, and the sender must still get an answer.
TEST(ZmodemTransfer, LineThatTurnsSlowKeepsMoving) {
    const QByteArray data = RandomBytes(1024 * 1024, 12);
    Pair p(data);
    p.line.tickMs = 1;
    p.line.toReceiver.bytesPerSecond = p.line.toSender.bytesPerSecond = 5000000;
    p.sender.start(0);
    p.receiver.start(0);
    p.line.run(p.sender, p.receiver, 60);
    ASSERT_GT(p.line.toReceiver.carried, 128 * 1024);
    ASSERT_LT(p.line.toReceiver.carried, 512 * 1024);
    p.line.toReceiver.bytesPerSecond = p.line.toSender.bytesPerSecond = 20000;
    p.line.tickMs = 10;
    qint64 longestStallMs = 0, lastMoveMs = p.line.nowMs, carried = p.line.toReceiver.carried;
    while (p.line.nowMs < 120000 && (p.sender.active() || p.receiver.active())) {
        p.line.run(p.sender, p.receiver, 10);
        if (p.line.toReceiver.carried != carried || p.sender.status() <= 0) {
            carried = p.line.toReceiver.carried;
            lastMoveMs = p.line.nowMs;
        }
        longestStallMs = std::max(longestStallMs, p.line.nowMs - lastMoveMs);
    }
    EXPECT_EQ(p.sender.status(), kFinished) << p.sender.errorText().toStdString();
    EXPECT_EQ(p.stored->complete, data);
    EXPECT_LT(longestStallMs, 1000);
}

TEST(ZmodemTransfer, BytesAfterTheEndGoToTheTextStream) {
    const QByteArray data = RandomBytes(3000, 3);
    Pair p(data);
    p.sender.start(0);
    p.receiver.start(0);
    // Run until the receiver stored the file and the sender's ZFIN is about to arrive.
    while (!p.stored->finished && p.line.nowMs < 10000) p.line.run(p.sender, p.receiver, 10);
    ASSERT_TRUE(p.stored->finished);
    ASSERT_TRUE(p.receiver.active());
    EXPECT_EQ(p.receiver.status(), kClosing);  // the sender's session is not over yet
    // A late ZFIN, its answer, "OO", then the next protocol line, in one chunk.
    QByteArray late;
    Encoder().appendHex(late, ZFIN, {});
    late += "OOUPLOAD/\r";
    p.receiver.onReceived(late, p.line.nowMs);
    EXPECT_FALSE(p.receiver.active());
    EXPECT_EQ(p.receiver.takeText(), "UPLOAD/\r");
    EXPECT_TRUE(
        p.receiver.takeOutput(100).contains("\x18"
                                            "B08"));  // it answered ZFIN
    EXPECT_EQ(p.receiver.status(), kFinished);
}

// Data the sender resent before it saw the end (a ZRPOS crossed its ZEOF) may arrive after the
// file is stored: it is protocol, not text, and the sender's ZFIN behind it is still answered.
TEST(ZmodemTransfer, LateResentDataAfterTheEndIsNotText) {
    const QByteArray data = RandomBytes(3000, 4);
    Pair p(data);
    p.sender.start(0);
    p.receiver.start(0);
    while (!p.stored->finished && p.line.nowMs < 10000) p.line.run(p.sender, p.receiver, 10);
    ASSERT_TRUE(p.stored->finished);
    (void)p.receiver.takeOutput(1 << 20);
    Encoder encoder;
    QByteArray late;
    encoder.appendBinary(late, ZDATA, PositionBytes(1000));
    encoder.appendSubpacket(late, data.constData() + 1000, 1024, End::Go);
    encoder.appendSubpacket(late, data.constData() + 2024, 976, End::FrameEnd);
    encoder.appendBinary(late, ZEOF, PositionBytes(3000));
    encoder.appendHex(late, ZFIN, {});
    late += "OOUPLOAD/\r";
    // Split at every 97th byte, as a line would hand it over.
    for (qsizetype at = 0; at < late.size(); at += 97)
        p.receiver.onReceived(
            QByteArrayView(late).sliced(at, std::min<qsizetype>(97, late.size() - at)),
            p.line.nowMs);
    EXPECT_EQ(p.receiver.takeText(), "UPLOAD/\r");
    EXPECT_TRUE(
        p.receiver.takeOutput(1 << 20).contains("\x18"
                                                "B08"));  // it answered ZFIN
    EXPECT_FALSE(p.receiver.active());
    EXPECT_EQ(p.receiver.status(), kFinished);
    EXPECT_EQ(p.stored->complete, data);
}

TEST(ZmodemTransfer, OfflineRightAfterTheEndIsTextNotOo) {
    Pair p(QByteArray("x"));
    p.sender.start(0);
    p.receiver.start(0);
    while (!p.stored->finished && p.line.nowMs < 10000) p.line.run(p.sender, p.receiver, 10);
    p.receiver.onReceived("O", p.line.nowMs);
    p.receiver.onReceived("FFLINE/\r", p.line.nowMs);
    EXPECT_EQ(p.receiver.takeText(), "OFFLINE/\r");
    EXPECT_FALSE(p.receiver.active());
    EXPECT_EQ(p.receiver.status(), kFinished);
}

TEST(ZmodemTransfer, LingerEndsOnItsOwn) {
    Pair p(QByteArray("abc"));
    p.sender.start(0);
    p.receiver.start(0);
    while (!p.stored->finished && p.line.nowMs < 10000) p.line.run(p.sender, p.receiver, 10);
    p.line.toReceiver.silent = true;  // the sender's ZFIN never arrives
    p.line.run(p.sender, p.receiver, 20000);
    EXPECT_FALSE(p.receiver.active());
    EXPECT_EQ(p.receiver.status(), kFinished);
    EXPECT_LE(p.line.nowMs, 12000);
}

// The receiver's caller speaks on the line as soon as the receiver reports the end: by then the
// sender must be through its session (ZFIN answered, "OO" sent, or its wait given up), or the
// caller's next line would fall into the sender's transfer as noise.
TEST(ZmodemTransfer, ReceiverReportsTheEndOnlyAfterTheSendersSession) {
    const QByteArray zfinHex =
        "\x18"
        "B08";
    const QByteArray zrinitHex =
        "\x18"
        "B01";
    struct Case {
        const char* name;
        bool loseFirstZfinAnswer;  // the sender must ask again
        bool loseOo;               // the receiver waits for "OO" in vain
        bool loseFileZrinit;       // the ZRINIT that confirms the stored file
        qint64 delayMs;            // each way
    } cases[] = {{"clean line", false, false, false, 0},
                 {"the first answer to ZFIN is damaged", true, false, false, 0},
                 {"the first answer to ZFIN is damaged, 150 ms each way", true, false, false, 150},
                 {"the first answer to ZFIN is damaged, 450 ms each way", true, false, false, 450},
                 {"OO is lost", false, true, false, 0},
                 {"the ZRINIT after the file is lost", false, false, true, 0},
                 {"the ZRINIT after the file is lost, 150 ms each way", false, false, true, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p(RandomBytes(5000, 9));
        p.line.toReceiver.delayMs = p.line.toSender.delayMs = c.delayMs;
        bool answered = false, confirmed = false;
        p.line.toSender.fault = [&](QByteArray& chunk, qint64) {
            if (c.loseFileZrinit && !confirmed && p.stored->finished) {
                const qsizetype at = chunk.indexOf(zrinitHex);
                if (at >= 0) {
                    confirmed = true;
                    chunk[at + 4] = 'f';
                }
            }
            const qsizetype at = chunk.indexOf(zfinHex);
            if (at < 0 || answered) return;
            answered = true;
            if (c.loseFirstZfinAnswer) chunk[at + 4] = 'f';  // the header's CRC fails
            if (c.loseOo) p.line.toReceiver.silent = true;
        };
        p.sender.start(0);
        p.receiver.start(0);
        while (p.receiver.status() != kFinished && p.receiver.status() != kFailed &&
               p.line.nowMs < 30000)
            p.line.run(p.sender, p.receiver, 10);
        ASSERT_EQ(p.receiver.status(), kFinished) << p.receiver.errorText().toStdString();
        EXPECT_TRUE(answered);
        EXPECT_EQ(confirmed, c.loseFileZrinit);
        EXPECT_EQ(p.sender.status(), kFinished) << p.sender.errorText().toStdString();
        EXPECT_LT(p.line.nowMs, 15000);  // within the first tries, far from any time limit
        EXPECT_TRUE(p.stored->finished);
        // What the receiver's caller says now reaches the sender's caller as text.
        if (p.sender.active()) p.sender.onReceived("OFFLINE/\r", p.line.nowMs);
        p.line.senderText += p.sender.takeText();
        if (p.sender.active()) {
            EXPECT_EQ(p.line.senderText, "OFFLINE/\r");
        }
        // And nothing of the sender's session comes after it to the receiver's caller.
        p.line.run(p.sender, p.receiver, 10000);
        EXPECT_TRUE(p.line.receiverText.isEmpty())
            << p.line.receiverText.toPercentEncoding().toStdString();
    }
}

// In the program each side runs its own 50 ms timer, out of step with the other's. When the
// receiver's answer to ZFIN is lost, the sender's second ZFIN must still find the receiver
// waiting, at any offset between the two timers: once the receiver has ended, that ZFIN and
// the "OO" after it would fall into the text of the conversation.
TEST(ZmodemTransfer, LostZfinAnswerIsAskedAgainWhateverTheTimersOffset) {
    const QByteArray data = RandomBytes(20000, 3);
    const QByteArray zfinHex =
        "\x18"
        "B08";
    for (qint64 offset = 0; offset < 50; offset += 5) {
        SCOPED_TRACE(offset);
        auto stored = std::make_shared<Stored>();
        Sender sender(OneSource(data), SenderOptions{false, true});
        Receiver receiver(MemorySinks(stored), ReceiverOptions{false, true});
        bool dropped = false;
        QByteArray text;  // what reached the receiver once it had ended
        sender.start(0);
        receiver.start(0);
        for (qint64 now = 1; now < 60000 && (sender.active() || receiver.active()); ++now) {
            if (now % 50 == offset) sender.onTick(now);
            if (now % 50 == 0) receiver.onTick(now);
            const QByteArray toReceiver = sender.takeOutput(1 << 20);
            if (receiver.active())
                receiver.onReceived(toReceiver, now);
            else
                text += toReceiver;
            QByteArray toSender = receiver.takeOutput(4096);
            if (!dropped && toSender.contains(zfinHex)) {
                dropped = true;
                toSender.clear();
            }
            if (sender.active()) sender.onReceived(toSender, now);
            text += receiver.takeText();
            (void)sender.takeText();
        }
        ASSERT_TRUE(dropped);
        EXPECT_TRUE(stored->complete == data);
        EXPECT_EQ(receiver.status(), kFinished) << receiver.errorText().toStdString();
        EXPECT_EQ(sender.status(), kFinished) << sender.errorText().toStdString();
        EXPECT_TRUE(text.isEmpty()) << text.toPercentEncoding().toStdString();
    }
}

}  // namespace
}  // namespace wp::zmodem::test
