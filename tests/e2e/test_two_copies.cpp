// Two copies of the program, each without a window, over their network modems.
#include <gtest/gtest.h>

#include <QProcess>

#include "copies.h"

namespace wp::testing {
namespace {

// The name is decoded as UTF-8, so a plain literal can be passed. Nothing is created here; the
// path stays usable only while the temporary directory object lives.
QString Work(const QTemporaryDir& dir, const char* name) {
    return dir.path() + QLatin1Char('/') + QString::fromUtf8(name);
}

TEST(TwoCopies, SendTwoFilesAndShowTheConversation) {
    QTemporaryDir files;
    // The first size is no whole number of kilobytes: 3000 / 1024 is about 2.93 and is shown as
    // 3KB. The second is exactly 1,234KB, and together they give the 1,237KB announced below.
    // Different seeds make swapped contents show up as a mismatch.
    QByteArray a = RandomBytes(3000, 1), b = RandomBytes(1234 * 1024, 2);
    WriteFile(Work(files, "A.TXT"), a);
    WriteFile(Work(files, "B.DOC"), b);
    Copy receiver, sender;
    receiver.receive();
    // The receiver has to be waiting before the sender dials, otherwise the call could arrive
    // before anyone answers it.
    ASSERT_TRUE(receiver.waitForOutput(QStringLiteral("送信側からのダイヤルを待っています")));
    sender.send(receiver.address(), {Work(files, "A.TXT"), Work(files, "B.DOC")});
    EXPECT_EQ(sender.finish(), 0) << sender.output().toStdString();
    EXPECT_EQ(receiver.finish(), 0) << receiver.output().toStdString();

    QStringList shown = receiver.lines();
    QStringList expected {
        QStringLiteral("接続しました。"),
        QStringLiteral("受信予定数:2"),
        QStringLiteral("受信予定サイズ:1,237KB"),
        QStringLiteral("A.TXT       /3KB"),
        QStringLiteral("受信完了:"),
        QStringLiteral("B.DOC       /1,234KB"),
        QStringLiteral("受信完了:"),
        QStringLiteral("通信回線を切断します。"),
        QStringLiteral("[WirePost V1.1] ファイル受信が完了しました。"),
    };
    // Checks order, not adjacency: each search starts just past the previous match, so other lines
    // may stand between, and the two identical "受信完了:" entries need two separate lines in the
    // output. A missing line gives -1, which fails but leaves the position alone, so the remaining
    // lines are still checked.
    qsizetype at = 0;
    for (const QString& line : expected) {
        qsizetype found = shown.indexOf(line, at);
        EXPECT_GE(found, at) << line.toStdString() << "\n" << receiver.output().toStdString();
        if (found >= 0) at = found + 1;
    }
    EXPECT_TRUE(sender.lines().contains(QStringLiteral("接続しました。")));
    EXPECT_TRUE(sender.lines().contains(QStringLiteral("送信完了")));
    // The receiver's closing lines reach the sender: it hung up only after the sender's last
    // ZMODEM session was over.
    EXPECT_TRUE(sender.lines().contains(QStringLiteral("通信回線を切断します。")))
        << sender.output().toStdString();
    EXPECT_TRUE(sender.output().contains(QStringLiteral("ファイル送信が完了しました。")));
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("A.TXT")), a);
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("B.DOC")), b);
    // Comparing the whole listing also catches a leftover temporary file or a second copy stored
    // under a numbered name.
    EXPECT_EQ(Entries(receiver.receiveDir()), (QStringList {QStringLiteral("A.TXT"), QStringLiteral("B.DOC")}));
}

TEST(TwoCopies, AJapaneseNameArrivesUnderTheSameName) {
    QTemporaryDir files;
    QString name = QStringLiteral("日本語.txt");
    QByteArray data = RandomBytes(5000, 3);
    WriteFile(files.path() + QLatin1Char('/') + name, data);
    Copy receiver, sender;
    receiver.receive();
    ASSERT_TRUE(receiver.waitForOutput(QStringLiteral("送信側からのダイヤルを待っています")));
    sender.send(receiver.address(), {files.path() + QLatin1Char('/') + name});
    EXPECT_EQ(sender.finish(), 0) << sender.output().toStdString();
    EXPECT_EQ(receiver.finish(), 0) << receiver.output().toStdString();
    EXPECT_EQ(ReadFile(receiver.receiveDir() + name), data);
}

// A list whose total is zero bytes gets as far as a connection, and the receiver then rejects the
// BYTES: announcement. Both copies therefore exit with 1, an interrupted transfer, not 2, which
// means no connection. The sender learns of it just as a hang-up by the other side.
TEST(TwoCopies, AListOfEmptyFilesIsRefused) {
    QTemporaryDir files;
    WriteFile(Work(files, "EMPTY.TXT"), QByteArray());
    Copy receiver, sender;
    receiver.receive();
    ASSERT_TRUE(receiver.waitForOutput(QStringLiteral("送信側からのダイヤルを待っています")));
    sender.send(receiver.address(), {Work(files, "EMPTY.TXT")});
    EXPECT_EQ(sender.finish(), 1) << sender.output().toStdString();
    EXPECT_EQ(receiver.finish(), 1) << receiver.output().toStdString();
    EXPECT_TRUE(receiver.output().contains(QStringLiteral("受信エラー\nBYTES:")));
    EXPECT_TRUE(receiver.output().contains(QStringLiteral("ファイル受信を中断しました。")));
    EXPECT_TRUE(sender.output().contains(QStringLiteral("相手が回線を切断しました")));
    EXPECT_TRUE(sender.output().contains(QStringLiteral("ファイル送信を中断しました。")));
    EXPECT_TRUE(Entries(receiver.receiveDir()).isEmpty());
}

TEST(TwoCopies, ACallNobodyAnswersEndsWithoutAConnection) {
    QTemporaryDir files;
    WriteFile(Work(files, "A.TXT"), "a");
    RefusingPort nobody;
    Copy sender;
    sender.send(nobody.address(), {Work(files, "A.TXT")});
    // The dial is refused; the copy gives up when its wait ends or when it is stopped.
    ASSERT_TRUE(sender.waitForOutput(QStringLiteral("受信側へダイヤルしています")));
    // Ends the wait early instead of sitting it out. The dialing notice is awaited first so that
    // the stop reaches a copy already placing its call.
    sender.process().terminate();
    EXPECT_EQ(sender.finish(), 2) << sender.output().toStdString();
    EXPECT_TRUE(sender.output().contains(QStringLiteral("接続できませんでした。")));
}

// Exit codes tell the two refusals apart: 64 for a command line that can't be used, 3 for a
// directory another copy is already using. Both explain themselves on standard error, not in the
// normal output.
TEST(TwoCopies, WrongArgumentsAndASecondCopyInTheSameDirectory) {
    const struct {
        QStringList args;
        QString says;
    } wrong[] = {
        {{"--send"}, QStringLiteral("電話番号がありません")},
        {{"--receive", "--port", "net:abc"},
         QStringLiteral("ネットワークモデムのアドレスが誤っています")},
        {{"--port", "net:6401,fast", "--receive"}, QStringLiteral("不明なオプションがあります")},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.args.join(u' ').toStdString());
        QProcess bad;
        bad.start(BuiltProgram("wirepost"), w.args);
        bad.waitForFinished(kReadyLimitMs);
        EXPECT_EQ(bad.exitCode(), 64);
        EXPECT_TRUE(QString::fromUtf8(bad.readAllStandardError()).contains(w.says));
    }

    Copy first;
    first.receive();
    // The first copy must be fully up before the second starts, or the second might get the
    // directory first and the roles would be reversed.
    ASSERT_TRUE(first.waitForOutput(QStringLiteral("送信側からのダイヤルを待っています")));
    QProcess second;
    second.start(BuiltProgram("wirepost"), {QStringLiteral("--dir"), first.dir(), QStringLiteral("--receive")});
    second.waitForFinished(kReadyLimitMs);
    EXPECT_EQ(second.exitCode(), 3);
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError()).contains(QStringLiteral("既に実行しています")));
    // No call will come, so the first copy is stopped before its end is awaited. How it exits is
    // not checked here.
    first.process().terminate();
    first.finish();
}

}  // namespace
}  // namespace wp::testing
