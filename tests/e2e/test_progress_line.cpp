// The progress of a call without a window: a line that rewrites itself when standard error is
// a terminal, plain lines with --progress, and nothing else otherwise; the message lines stay
// the same in every case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QRegularExpression>

#include "copies.h"

namespace wp::testing {
namespace {

// Standard error of a copy on a pseudo-terminal (raw, so what arrives is what it wrote).
class StderrPty {
  public:
    StderrPty() {
        termios raw{};
        cfmakeraw(&raw);
        ok_ = openpty(&master_, &slave_, nullptr, &raw, nullptr) == 0;
        // The read below must never block on a copy that hangs, and no other child may keep
        // the terminal open (its end would never come).
        if (ok_) {
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
            ::fcntl(master_, F_SETFD, FD_CLOEXEC);
            ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        }
    }
    ~StderrPty() {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    bool ok() const { return ok_; }
    void attach(QProcess& process) {
        const int slave = slave_;
        process.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    }
    // Reads what the copy wrote until it ends.
    QByteArray readUntilFinished(QProcess& process) {
        ::close(slave_);
        slave_ = -1;
        QByteArray out;
        char buf[4096];
        for (;;) {
            const bool done = process.waitForFinished(50);
            for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) out.append(buf, n);
            if (done || process.state() == QProcess::NotRunning) break;
        }
        return out;
    }

  private:
    int master_ = -1, slave_ = -1;
    bool ok_ = false;
};

// The percentages of the lines that show file `name`, in order.
QList<int> Percentages(const QString& text, const QString& name) {
    QList<int> found;
    const QRegularExpression re(QStringLiteral("\\[1/1\\] ") + QRegularExpression::escape(name) +
                                QStringLiteral(" (\\d+)% "));
    for (auto it = re.globalMatch(text); it.hasNext();) found << it.next().captured(1).toInt();
    return found;
}

bool Rising(const QList<int>& values) {
    for (qsizetype i = 1; i < values.size(); ++i)
        if (values[i] < values[i - 1]) return false;
    return true;
}

TEST(ProgressLine, RewritesItselfOnATerminalAndPrintsTenthsWithTheOption) {
    StderrPty pty;
    ASSERT_TRUE(pty.ok());
    QTemporaryDir files;
    const QString path = files.path() + QStringLiteral("/P.BIN");
    const QByteArray data = RandomBytes(24 * 1024, 31);
    WriteFile(path, data);
    Copy receiver, sender;
    // Lines held to 38400 bit/s: the file takes about 7 s, long enough for rate and time.
    receiver.setLine(QStringLiteral("net:%1,paced=38400").arg(receiver.port()));
    sender.setLine(QStringLiteral("net:%1,paced=38400").arg(sender.port()));
    receiver.start({QStringLiteral("--receive"), QStringLiteral("--progress")});
    ASSERT_TRUE(receiver.waitForOutput(QStringLiteral("送信側からのダイヤルを待っています")));
    pty.attach(sender.process());
    sender.send(receiver.address(), {path});
    const QString shown = QString::fromUtf8(pty.readUntilFinished(sender.process()));
    EXPECT_EQ(sender.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sender.process().exitCode(), 0) << shown.toStdString();
    EXPECT_EQ(receiver.finish(), 0) << receiver.output().toStdString();
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("P.BIN")), data);

    // The terminal: the line rewritten with rising shares up to 100 %, with a rate and the
    // time left once measured, erased before the next message line.
    const QList<int> shares = Percentages(shown, QStringLiteral("P.BIN"));
    EXPECT_TRUE(Rising(shares)) << shown.toStdString();
    ASSERT_GE(shares.size(), 5) << shown.toStdString();
    EXPECT_EQ(shares.last(), 100);
    EXPECT_GE(QSet<int>(shares.begin(), shares.end()).size(), 4);
    EXPECT_TRUE(shown.contains(QRegularExpression(QStringLiteral("KB/s 残り \\d\\d:\\d\\d"))));
    EXPECT_FALSE(shown.contains(QStringLiteral("[1/1] P.BIN 100%\n")));  // never with LF
    // The line is erased before the next message line: our "送信完了" or the receiver's closing
    // line, whichever the race between the two sides puts first.
    EXPECT_TRUE(shown.contains(QRegularExpression(
        QStringLiteral("\x1b\\[K\r\x1b\\[K\n?(送信完了|通信回線を切断します。)\n"))))
        << shown.toStdString();
    // Without the progress, what is left is the message lines as they always were.
    QString messages = shown;
    messages.remove(QRegularExpression(QStringLiteral("\r[^\r\n]*\x1b\\[K")));
    EXPECT_FALSE(messages.contains(QLatin1Char('\r')) || messages.contains(QLatin1Char('\x1b')))
        << messages.toStdString();
    // The receiver's closing line may come before or after "送信完了", as the two sides race;
    // the sender's own lines keep their order.
    const QStringList ownLines = {
        QStringLiteral("\n接続しました。\n"), QStringLiteral("\n送信完了\n"),
        QStringLiteral("\n[WirePost V1.1] ファイル送信が完了しました。\n")};
    qsizetype from = 0;
    for (const QString& line : ownLines) {
        const qsizetype at = messages.indexOf(line, from);
        EXPECT_GE(at, from) << line.toStdString() << "\n" << messages.toStdString();
        if (at >= 0) from = at + line.size() - 1;
    }
    EXPECT_TRUE(messages.contains(QStringLiteral("\n通信回線を切断します。\n")))
        << messages.toStdString();

    // --progress without a terminal: one plain line per tenth at most, rising to 100 %.
    const QList<int> tenths = Percentages(receiver.output(), QStringLiteral("P.BIN"));
    EXPECT_TRUE(Rising(tenths)) << receiver.output().toStdString();
    EXPECT_LE(tenths.size(), 10);
    EXPECT_GE(tenths.size(), 3) << receiver.output().toStdString();
    EXPECT_EQ(tenths.last(), 100);
    EXPECT_FALSE(receiver.output().contains(QLatin1Char('\r')));
}

// Neither a terminal nor the option: the message lines only, exactly as before.
TEST(ProgressLine, NothingExtraWithoutATerminal) {
    QTemporaryDir files;
    const QString path = files.path() + QStringLiteral("/Q.BIN");
    WriteFile(path, RandomBytes(300 * 1024, 32));
    Copy receiver, sender;
    receiver.receive();
    ASSERT_TRUE(receiver.waitForOutput(QStringLiteral("送信側からのダイヤルを待っています")));
    sender.send(receiver.address(), {path});
    EXPECT_EQ(sender.finish(), 0) << sender.output().toStdString();
    EXPECT_EQ(receiver.finish(), 0) << receiver.output().toStdString();
    // The copy listens on a port the system chooses and names it on a line of its own.
    const QString expected = QStringLiteral(
                                 "[WirePost V1.1] データを初期化します\n"
                                 "着信を待つアドレス: ") +
                             receiver.address() +
                             QStringLiteral(
                                 "\n"
                                 "[受信待機] 送信側からのダイヤルを待っています\n"
                                 "\n"
                                 "接続しました。\n"
                                 "受信予定数:1\n"
                                 "受信予定サイズ:300KB\n"
                                 "Q.BIN       /300KB\n"
                                 "受信完了:\n"
                                 "\n"
                                 "通信回線を切断します。\n"
                                 "\n"
                                 "[WirePost V1.1] ファイル受信が完了しました。\n"
                                 "受信ファイルの保存先: ") +
                             receiver.receiveDir() + QStringLiteral("\n");
    EXPECT_EQ(receiver.output().toStdString(), expected.toStdString());
    EXPECT_FALSE(sender.output().contains(QLatin1Char('\r')) ||
                 sender.output().contains(QStringLiteral("[1/1]")))
        << sender.output().toStdString();
}

}  // namespace
}  // namespace wp::testing
