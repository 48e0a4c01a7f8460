// The same transfer over real ttys: each copy opens a pseudo-terminal presented by the modem
// program, and the two modems call each other over loopback.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "copies.h"

namespace wp::testing {
namespace {

// wirepost-modem on a pty linked at `link`, listening on a port the system chooses. Its first
// line, "listening HOST:PORT", comes once the link stands and calls can arrive.
class PtyModem {
public:
    explicit PtyModem(const QString& link) {
        process_.start(BuiltProgram("wirepost-modem"),
                       {QStringLiteral("--pty"), link, QStringLiteral("--listen"),
                        QStringLiteral("127.0.0.1:0")});
        QElapsedTimer t;
        t.start();
        while (!process_.canReadLine() && t.elapsed() < kReadyLimitMs &&
               process_.state() != QProcess::NotRunning)
            process_.waitForReadyRead(100);
        const QByteArray line = process_.readLine().trimmed();
        if (line.startsWith("listening ")) port_ = line.mid(line.lastIndexOf(':') + 1).toUShort();
    }
    ~PtyModem() {
        process_.terminate();
        process_.waitForFinished(3000);
    }
    bool ready() const { return port_ != 0; }
    quint16 port() const { return port_; }

private:
    QProcess process_;
    quint16 port_ = 0;
};

TEST(RealTtys, TwoCopiesOnPtyModems) {
    QTemporaryDir work;
    PtyModem receiverModem(work.path() + QStringLiteral("/ttyR"));
    PtyModem senderModem(work.path() + QStringLiteral("/ttyS"));
    ASSERT_TRUE(receiverModem.ready() && senderModem.ready());

    QByteArray a = RandomBytes(3000, 7), b = RandomBytes(300 * 1024, 8);
    WriteFile(work.path() + QStringLiteral("/A.TXT"), a);
    WriteFile(work.path() + QStringLiteral("/B.DOC"), b);
    Copy receiver, sender;
    receiver.setLine(work.path() + QStringLiteral("/ttyR"));
    sender.setLine(work.path() + QStringLiteral("/ttyS"));
    receiver.receive();
    ASSERT_TRUE(receiver.waitForOutput(QStringLiteral("送信側からのダイヤルを待っています")));
    sender.send(QStringLiteral("127.0.0.1:%1").arg(receiverModem.port()),
                {work.path() + QStringLiteral("/A.TXT"), work.path() + QStringLiteral("/B.DOC")});
    EXPECT_EQ(sender.finish(), 0) << sender.output().toStdString();
    EXPECT_EQ(receiver.finish(), 0) << receiver.output().toStdString();
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("A.TXT")), a);
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("B.DOC")), b);
}

}  // namespace
}  // namespace wp::testing
