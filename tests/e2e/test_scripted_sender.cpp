// A receiving copy against a sender played by the test: names a correct copy never sends,
// fewer files than announced, a sudden hang-up.
#include <gtest/gtest.h>

#include <QStandardPaths>

#include "copies.h"
#include "core/cp932.h"
#include "scripted_sender.h"

namespace wp::testing {
namespace {

class AgainstScriptedSender : public ::testing::Test {
protected:
    void SetUp() override {
        receiver.receive();
        ASSERT_TRUE(receiver.waitForOutput(QStringLiteral("送信側からのダイヤルを待っています")));
        ASSERT_TRUE(sender.call(receiver.port()));
        ASSERT_TRUE(sender.handshake());
    }
    // Announces count files of one kilobyte and waits for the receiver's confirmation.
    void announce(int count) {
        sender.sendLine("FILES:" + QByteArray::number(count));
        sender.sendLine("BYTES:" + QByteArray::number(count));
        ASSERT_TRUE(sender.expect("READY/\r")) << sender.lastUnmatched.toStdString();
    }
    // Offers one file under name and moves its contents.
    bool offer(const QByteArray& name, const QByteArray& data) {
        WriteFile(work.path() + QStringLiteral("/data"), data);
        sender.sendLine("UPLOAD/");
        sender.sendLine("File:" + name);
        sender.sendLine("Size:1KB");
        return sender.expect("GO!\r") && sender.sendFile(work.path() + QStringLiteral("/data"));
    }

    QTemporaryDir work;
    Copy receiver;
    ScriptedSender sender;
};

// The receiver hangs up only after the sender's ZMODEM session: its "OFFLINE/" and closing
// lines come after its answer to ZFIN, so the sender reads them as lines, not as noise inside
// its transfer. With this program's engine as the sender and with lrzsz's sz.
TEST_F(AgainstScriptedSender, TheReceiverHangsUpAfterTheSendersSession) {
    struct {
        const char* name;
        bool withSz;
    } cases[] = {{"our engine", false}, {"lrzsz sz", true}};
    const QByteArray zfinHex =
        "\x18"
        "B08";
    if (QStandardPaths::findExecutable(QStringLiteral("sz")).isEmpty())
        GTEST_SKIP() << "lrzsz's sz is not installed";
    announce(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = work.path() + QStringLiteral("/") + QString::fromLatin1(c.name);
        WriteFile(path, RandomBytes(20000, 17));
        sender.sendLine("UPLOAD/");
        sender.sendLine("File:" + QByteArray(c.withSz ? "SZ.BIN" : "OURS.BIN"));
        sender.sendLine("Size:20KB");
        ASSERT_TRUE(sender.expect("GO!\r"));
        ASSERT_TRUE(c.withSz ? sender.sendFileWithSz(path) : sender.sendFile(path));
    }
    // Looked for in everything that arrived: sz may have taken the first bytes after its end.
    ASSERT_TRUE(sender.expectRaw(Sjis(u"@通信回線を切断します。")));
    const QByteArray& raw = sender.raw();
    EXPECT_GE(raw.count(zfinHex), 2);  // each session's ZFIN was answered
    EXPECT_LT(raw.lastIndexOf(zfinHex), raw.indexOf("OFFLINE/"));
    EXPECT_EQ(receiver.finish(), 0) << receiver.output().toStdString();
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("OURS.BIN")), RandomBytes(20000, 17));
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("SZ.BIN")), RandomBytes(20000, 17));
}

// A failed transfer says why on a line of its own after the failure line.
TEST_F(AgainstScriptedSender, ACancelledTransferSaysThePeerCancelled) {
    announce(1);
    sender.sendLine("UPLOAD/");
    sender.sendLine("File:A.BIN");
    sender.sendLine("Size:1KB");
    ASSERT_TRUE(sender.expect("GO!\r"));
    sender.sendRaw(QByteArray(8, '\x18') + QByteArray(10, '\b'));  // ZMODEM's cancel
    EXPECT_EQ(receiver.finish(), 1);
    EXPECT_TRUE(
        receiver.output().contains(QStringLiteral("受信失敗:-1\n理由:相手が転送を取り消しました")))
        << receiver.output().toStdString();
    EXPECT_TRUE(Entries(receiver.receiveDir()).isEmpty());
}

TEST_F(AgainstScriptedSender, NamesThatPointElsewhereStayInTheReceiveDirectory) {
    announce(3);
    EXPECT_TRUE(offer("..\\..\\x", "one"));
    EXPECT_TRUE(offer("/etc/passwd", "two"));
    EXPECT_TRUE(offer("C:x", "three"));
    EXPECT_EQ(receiver.finish(), 0) << receiver.output().toStdString();
    QString dir = receiver.receiveDir();
    EXPECT_EQ(ReadFile(dir + QStringLiteral("x")), QByteArray("one"));
    EXPECT_EQ(ReadFile(dir + QStringLiteral("passwd")), QByteArray("two"));
    // The second "x" is stored beside the first, and the receiver says under which name.
    QStringList entries = Entries(dir);
    EXPECT_EQ(entries.size(), 3) << entries.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(receiver.output().contains(QStringLiteral("保存名:")));
    EXPECT_FALSE(QFileInfo::exists(receiver.dir() + QStringLiteral("x")));
}

TEST_F(AgainstScriptedSender, ANameOfDotsIsRefused) {
    announce(1);
    sender.sendLine("UPLOAD/");
    sender.sendLine("File:..");
    sender.sendLine("Size:1KB");
    EXPECT_EQ(receiver.finish(), 1);
    EXPECT_TRUE(receiver.output().contains(QStringLiteral("受信不可")));
    EXPECT_TRUE(Entries(receiver.receiveDir()).isEmpty());
}

TEST_F(AgainstScriptedSender, FewerFilesThanAnnouncedEndsWhenTheSenderHangsUp) {
    announce(2);
    EXPECT_TRUE(offer("ONE.TXT", "one"));
    sender.sendLine("OFFLINE/");
    sender.hangUp();
    EXPECT_EQ(receiver.finish(), 1);
    EXPECT_TRUE(receiver.output().contains(QStringLiteral("相手が回線を切断しました")))
        << receiver.output().toStdString();
    EXPECT_TRUE(receiver.output().contains(QStringLiteral("ファイル受信を中断しました。")));
    EXPECT_EQ(Entries(receiver.receiveDir()), QStringList {QStringLiteral("ONE.TXT")});
}

TEST_F(AgainstScriptedSender, OfflineInMidConversation) {
    sender.sendLine("FILES:1");
    sender.sendLine("OFFLINE/");
    EXPECT_EQ(receiver.finish(), 1);
    // The hang-up is the whole story: no error box for the announcement it cut short.
    EXPECT_TRUE(receiver.output().contains(QStringLiteral("相手が回線を切断しました")));
    EXPECT_FALSE(receiver.output().contains(QStringLiteral("受信エラー")))
        << receiver.output().toStdString();
}

TEST_F(AgainstScriptedSender, CountsBeyondTheirRangeAreRefused) {
    sender.sendLine("FILES:32768");
    EXPECT_EQ(receiver.finish(), 1);
    EXPECT_TRUE(receiver.output().contains(QStringLiteral("受信エラー\nFILES:")));
}

}  // namespace
}  // namespace wp::testing
