// Two windowed copies of the program, each in a program directory of its own, over their
// network modems on loopback: the receiver presses 待機実行, the sender drops two files on its
// window, presses 送信実行 and picks the receiver in the dial selection.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "../e2e/copies.h"

namespace wp::guitest {
namespace {

using testing::Entries;
using testing::RandomBytes;
using testing::ReadFile;

constexpr int kCopyLimitMs = 120000;

void WriteFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
}

// One copy of the program with its windows, started from this test program.
class WindowedCopy {
  public:
    WindowedCopy() = default;
    ~WindowedCopy() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }
    QString dir() const { return dir_.path(); }
    QString receiveDir() const { return dir_.path() + QStringLiteral("/DOWNLOAD/"); }
    // Where the copy's network modem takes calls, from its "listening HOST:PORT" line (it
    // listens on a port the system chose, so no other test can have taken it in between).
    QString address() const {
        QString found;
        for (const QString& line : output().split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("listening "))) found = line.mid(10);
        return found;
    }

    void start(const QString& role, const QStringList& more, const QString& portOptions = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(env);
        process_.start(QCoreApplication::applicationFilePath(),
                       QStringList{QStringLiteral("--copy"), role, dir(),
                                   QStringLiteral("net:127.0.0.1:0") + portOptions} +
                           more);
        ASSERT_TRUE(process_.waitForStarted(testing::kReadyLimitMs));
    }
    bool waitForLine(const QString& line, int ms = 60000) {
        QElapsedTimer clock;
        clock.start();
        while (!output().split(QLatin1Char('\n')).contains(line) && clock.elapsed() < ms) {
            if (process_.state() == QProcess::NotRunning) break;
            process_.waitForReadyRead(200);
            out_ += process_.readAllStandardOutput();
        }
        return output().split(QLatin1Char('\n')).contains(line);
    }
    // Waits for the end and reads the copy's report; an empty object when it gave none.
    QJsonObject finish() {
        if (!process_.waitForFinished(kCopyLimitMs)) process_.kill();
        process_.waitForFinished(5000);
        out_ += process_.readAllStandardOutput();
        for (const QString& line : output().split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("result ")))
                return QJsonDocument::fromJson(line.mid(7).toUtf8()).object();
        }
        return {};
    }
    QString output() const { return QString::fromUtf8(out_); }
    // What the copy printed, for a failure's explanation.
    std::string report() {
        err_ += process_.readAllStandardError();
        return (output() + QString::fromUtf8(err_)).toStdString();
    }

  private:
    QTemporaryDir dir_;
    QProcess process_;
    QByteArray out_, err_;
};

// The texts of the message boxes a copy showed, one per line.
std::string Boxes(const QJsonObject& result) {
    QStringList texts;
    for (const QJsonValue& box : result[QStringLiteral("boxes")].toArray())
        texts << box.toObject()[QStringLiteral("text")].toString();
    return texts.join(QLatin1Char('\n')).toStdString();
}

// A fresh program directory greets its first start with the settings' initialisation.
const std::string kFirstStart = "データを初期化します\n";

// The lines of `shown` include `expected` in that order.
void ExpectInOrder(const QStringList& shown, const QStringList& expected) {
    qsizetype at = 0;
    for (const QString& line : expected) {
        const qsizetype found = shown.indexOf(line, at);
        EXPECT_GE(found, at) << line.toStdString() << "\n" << shown.join('\n').toStdString();
        if (found >= 0) at = found + 1;
    }
}

class TwoWindowedCopies : public ::testing::Test {
  protected:
    QString file(const char* name) const {
        return files.path() + QLatin1Char('/') + QString::fromLatin1(name);
    }
    QTemporaryDir files;
    WindowedCopy receiver, sender;
};

TEST_F(TwoWindowedCopies, SendTwoFilesThroughTheWindows) {
    const QByteArray a = RandomBytes(3000, 1), b = RandomBytes(1234 * 1024, 2);
    WriteFile(file("A.TXT"), a);
    WriteFile(file("B.DOC"), b);
    receiver.start(QStringLiteral("receive"), {});
    ASSERT_TRUE(receiver.waitForLine(QStringLiteral("waiting"))) << receiver.report();
    ASSERT_FALSE(receiver.address().isEmpty()) << receiver.report();
    sender.start(QStringLiteral("send"), {receiver.address(), file("A.TXT"), file("B.DOC")});
    const QJsonObject sent = sender.finish(), received = receiver.finish();

    // Each side ends with its one closing message box and a clean exit.
    EXPECT_EQ(Boxes(received), kFirstStart + "ファイル受信が完了しました。") << receiver.report();
    EXPECT_EQ(Boxes(sent), kFirstStart + "ファイル送信が完了しました。") << sender.report();
    EXPECT_EQ(received[QStringLiteral("exit")].toInt(-1), 0);
    EXPECT_EQ(sent[QStringLiteral("exit")].toInt(-1), 0);

    // The dropped files made the send list; the dial selection showed both entries.
    const QJsonArray list = sent[QStringLiteral("list")].toArray();
    ASSERT_EQ(list.size(), 2) << sender.report();
    EXPECT_TRUE(list[0].toString().endsWith(QStringLiteral("/A.TXT")));
    EXPECT_TRUE(list[1].toString().startsWith(QStringLiteral("1,234KB ")));
    EXPECT_EQ(sent[QStringLiteral("total")].toString(), QStringLiteral("（2ﾌｧｲﾙ　1,237KB）"));
    EXPECT_EQ(sent[QStringLiteral("dial")].toArray().size(), 2);

    ExpectInOrder(received[QStringLiteral("comm")].toString().split(QLatin1Char('\n')),
                  {QStringLiteral("接続しました。"), QStringLiteral("受信予定数:2"),
                   QStringLiteral("受信予定サイズ:1,237KB"), QStringLiteral("A.TXT       /3KB"),
                   QStringLiteral("受信完了:"), QStringLiteral("B.DOC       /1,234KB"),
                   QStringLiteral("受信完了:"), QStringLiteral("通信回線を切断します。")});
    const QStringList senderLines = sent[QStringLiteral("comm")].toString().split('\n');
    ExpectInOrder(senderLines, {QStringLiteral("接続しました。"), QStringLiteral("送信完了")});

    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("A.TXT")), a);
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("B.DOC")), b);
    EXPECT_EQ(Entries(receiver.receiveDir()),
              (QStringList{QStringLiteral("A.TXT"), QStringLiteral("B.DOC")}));
}

// The receiver's 切断 button while the second file is on its way, on lines held to the line
// speed so that the file is still arriving: both sides end interrupted, the first file stays
// whole and nothing of the second is left behind.
TEST_F(TwoWindowedCopies, DisconnectButtonStopsTheTransfer) {
    const QByteArray a = RandomBytes(3000, 3), b = RandomBytes(1234 * 1024, 4);
    WriteFile(file("A.TXT"), a);
    WriteFile(file("B.DOC"), b);
    receiver.start(QStringLiteral("receive"),
                   {QStringLiteral("--hang-up-when"), QStringLiteral("B.DOC       /1,234KB")},
                   QStringLiteral(",paced"));
    ASSERT_TRUE(receiver.waitForLine(QStringLiteral("waiting"))) << receiver.report();
    ASSERT_FALSE(receiver.address().isEmpty()) << receiver.report();
    sender.start(QStringLiteral("send"), {receiver.address(), file("A.TXT"), file("B.DOC")},
                 QStringLiteral(",paced"));
    const QJsonObject sent = sender.finish(), received = receiver.finish();

    EXPECT_EQ(Boxes(received), kFirstStart + "ファイル受信を中断しました。") << receiver.report();
    EXPECT_EQ(Boxes(sent), kFirstStart + "ファイル送信を中断しました。") << sender.report();
    const QStringList shown = received[QStringLiteral("comm")].toString().split(QLatin1Char('\n'));
    ExpectInOrder(shown, {QStringLiteral("A.TXT       /3KB"), QStringLiteral("受信完了:"),
                          QStringLiteral("B.DOC       /1,234KB")});
    const qsizetype second = shown.indexOf(QStringLiteral("B.DOC       /1,234KB"));
    EXPECT_FALSE(shown.mid(second).contains(QStringLiteral("受信完了:"))) << receiver.report();
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("A.TXT")), a);
    EXPECT_EQ(Entries(receiver.receiveDir()), QStringList{QStringLiteral("A.TXT")});
}

// The bar and the text of the communication window move while a file arrives on a paced line
// and reach 100 %, on both sides; the sender's main window shows the call's share in its title
// and its own title again afterwards.
TEST_F(TwoWindowedCopies, ProgressMovesAndReachesTheEnd) {
    const QByteArray c = RandomBytes(48 * 1024, 5);
    WriteFile(file("C.BIN"), c);
    receiver.start(QStringLiteral("receive"), {}, QStringLiteral(",paced=57600"));
    ASSERT_TRUE(receiver.waitForLine(QStringLiteral("waiting"))) << receiver.report();
    sender.start(QStringLiteral("send"), {receiver.address(), file("C.BIN")},
                 QStringLiteral(",paced=57600"));
    const QJsonObject sent = sender.finish(), received = receiver.finish();
    EXPECT_EQ(Boxes(sent), kFirstStart + "ファイル送信が完了しました。") << sender.report();
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("C.BIN")), c);

    for (const QJsonObject* side : {&sent, &received}) {
        const QJsonArray seen = (*side)[QStringLiteral("progress")].toArray();
        const std::string all = QJsonDocument(seen).toJson().toStdString();
        int last = 0, moves = 0;
        bool rate = false;
        for (const QJsonValue& v : seen) {
            const int bar = v.toObject()[QStringLiteral("bar")].toInt();
            EXPECT_GE(bar, last) << all;
            if (bar > last) ++moves;
            last = bar;
            rate = rate || v.toObject()[QStringLiteral("text")].toString().contains(
                               QRegularExpression(QStringLiteral("KB/s 残り \\d\\d:\\d\\d")));
        }
        EXPECT_GE(moves, 3) << all;
        EXPECT_EQ(last, 100) << all;
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_TRUE(seen.last().toObject()[QStringLiteral("text")].toString().startsWith(
            QStringLiteral("100% 48KB/48KB")))
            << all;
        EXPECT_TRUE(rate) << all;
    }
    const QJsonArray titles = sent[QStringLiteral("titles")].toArray();
    const QRegularExpression share(QStringLiteral("^WirePost - (\\d+)% [01]/1ファイル$"));
    int lastShare = -1, shares = 0;
    for (const QJsonValue& title : titles) {
        const QRegularExpressionMatch m = share.match(title.toString());
        if (!m.hasMatch()) continue;
        EXPECT_GE(m.captured(1).toInt(), lastShare) << title.toString().toStdString();
        lastShare = m.captured(1).toInt();
        ++shares;
    }
    EXPECT_GE(shares, 3) << QJsonDocument(titles).toJson().toStdString();
    EXPECT_EQ(sent[QStringLiteral("titleAfter")].toString(), QStringLiteral("WirePost"));
}

}  // namespace
}  // namespace wp::guitest
