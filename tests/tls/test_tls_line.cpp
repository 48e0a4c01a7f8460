// What the line between two tls copies carries: to a relay that records it, nothing of the
// conversation or of a file's text (where the same relay sees both on plain ports); a relay that
// flips bits ends the call as a lost carrier does, and the next call continues the file.
#include "../faults/fault_kit.h"
#include "tls_copies.h"

namespace wp::testing {
namespace {

QByteArray KnownText(qint64 size) {
    QByteArray text;
    for (int i = 0; text.size() < size; ++i)
        text +=
            "WirePost secret report line " + QByteArray::number(i) + ": figures of the month\r\n";
    return text.left(size);
}

TEST(TlsLine, ARecordingRelaySeesNothingOfTheCallOrTheFile) {
    QTemporaryDir files, records;
    const QByteArray text = KnownText(300 * 1024);
    const QString path = files.filePath(QStringLiteral("REPORT.TXT"));
    WriteFile(path, text);
    const QByteArray marks[] = {"FILES:", "UPLOAD/", "REPORT.TXT", "WIREPOST/", "secret report"};

    // The same relay on plain ports: it does record the conversation.
    {
        Copy receiver, sender;
        receiver.receive();
        ASSERT_TRUE(receiver.waitForOutput(kWaiting));
        FaultLine relay;
        const QString record = records.filePath(QStringLiteral("plain.bin"));
        ASSERT_TRUE(relay.start(receiver.port(), {QStringLiteral("--record"), record}));
        sender.send(relay.address(), {path});
        ASSERT_EQ(sender.finish(), 0) << sender.output().toStdString();
        ASSERT_EQ(receiver.finish(), 0) << receiver.output().toStdString();
        EXPECT_TRUE(ReadFile(record).contains("FILES:"));
        EXPECT_TRUE(ReadFile(record).contains("REPORT.TXT"));
    }

    TlsPair pair;
    ASSERT_TRUE(pair.introduce());
    ASSERT_TRUE(pair.answer()) << pair.shown();
    FaultLine relay;
    const QString record = records.filePath(QStringLiteral("tls.bin"));
    ASSERT_TRUE(relay.start(pair.receiver().port(), {QStringLiteral("--record"), record}));
    pair.pin(relay.address(), pair.receiverKey());
    pair.send({path});
    ASSERT_EQ(pair.sender().finish(), 0) << pair.shown();
    ASSERT_EQ(pair.receiver().finish(), 0) << pair.shown();
    EXPECT_EQ(ReadFile(pair.receiver().receiveDir() + QStringLiteral("REPORT.TXT")), text);
    const QByteArray seen = ReadFile(record);
    EXPECT_GT(seen.size(), 2000);
    EXPECT_TRUE(seen.startsWith("NETMODEM TLS\n"));  // all there is in the clear
    for (const QByteArray& mark : marks) EXPECT_FALSE(seen.contains(mark)) << mark.toStdString();
    // Nor any 24 bytes of the file, wherever they start.
    for (qsizetype at = 0; at + 24 <= text.size(); at += 4099)
        EXPECT_FALSE(seen.contains(text.mid(at, 24))) << at;
}

TEST(TlsLine, AFlippedBitEndsTheCallAndTheNextCallContinuesTheFile) {
    constexpr qint64 kSize = 6 * 1024 * 1024;
    QTemporaryDir files;
    const QByteArray data = RandomBytes(kSize, 21);
    const QString path = files.filePath(QStringLiteral("BIG.BIN"));
    WriteFile(path, data);
    TlsPair pair;
    ASSERT_TRUE(pair.introduce());
    ASSERT_TRUE(pair.answer()) << pair.shown();
    {
        // Half the file passes whole, then every byte towards the receiver is damaged: the
        // first damaged record ends TLS.
        FaultLine relay;
        ASSERT_TRUE(relay.start(pair.receiver().port(),
                                {QStringLiteral("--spare"), QString::number(kSize / 2),
                                 QStringLiteral("--flip"), QStringLiteral("1")}));
        pair.pin(relay.address(), pair.receiverKey());
        pair.send({path});
        const int sent = pair.sender().finish();
        EXPECT_TRUE(sent == 1 || sent == 2) << sent << pair.shown();
        EXPECT_EQ(pair.receiver().finish(), 1) << pair.shown();
    }
    const QString dir = pair.receiver().receiveDir();
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("BIG.BIN")));
    EXPECT_TRUE(StrayTemporaries(dir).isEmpty()) << pair.shown();
    int kept = 0;
    for (const QString& entry : Entries(dir)) kept += IsKeptPartial(dir, entry);
    ASSERT_EQ(kept, 1) << pair.shown();

    ASSERT_TRUE(pair.answer()) << pair.shown();
    pair.pin(pair.receiver().address(), pair.receiverKey());
    pair.send({path});
    EXPECT_EQ(pair.sender().finish(), 0) << pair.shown();
    EXPECT_EQ(pair.receiver().finish(), 0) << pair.shown();
    EXPECT_TRUE(pair.receiver().output().contains(QStringLiteral("続きから受信します: ")))
        << pair.shown();
    EXPECT_TRUE(ReadFile(dir + QStringLiteral("BIG.BIN")) == data);
    EXPECT_EQ(Entries(dir), QStringList{QStringLiteral("BIG.BIN")});
}

}  // namespace
}  // namespace wp::testing
