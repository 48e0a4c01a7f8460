// The same transfer over real ttys: each copy opens a pseudo-terminal presented by the modem
// program, and the two modems call each other over loopback.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QThread>

#include "copies.h"

namespace wp::testing {
namespace {

class PtyModem {
public:
    PtyModem(const QString& link, quint16 port) : link_(link) {
        process_.start(BuiltProgram("wirepost-modem"),
                       {QStringLiteral("--pty"), link, QStringLiteral("--listen"),
                        QStringLiteral("127.0.0.1:%1").arg(port)});
        for (int i = 0; i < 300 && !QFileInfo::exists(link); ++i) QThread::msleep(10);
    }
    ~PtyModem() {
        process_.terminate();
        process_.waitForFinished(3000);
    }
    bool ready() const { return QFileInfo::exists(link_); }

private:
    QString link_;
    QProcess process_;
};

TEST(RealTtys, TwoCopiesOnPtyModems) {
    QTemporaryDir work;
    quint16 receiverModemPort = FreePort(), senderModemPort = FreePort();
    PtyModem receiverModem(work.path() + QStringLiteral("/ttyR"), receiverModemPort);
    PtyModem senderModem(work.path() + QStringLiteral("/ttyS"), senderModemPort);
    ASSERT_TRUE(receiverModem.ready() && senderModem.ready());

    QByteArray a = RandomBytes(3000, 7), b = RandomBytes(300 * 1024, 8);
    WriteFile(work.path() + QStringLiteral("/A.TXT"), a);
    WriteFile(work.path() + QStringLiteral("/B.DOC"), b);
    Copy receiver, sender;
    receiver.setLine(work.path() + QStringLiteral("/ttyR"));
    sender.setLine(work.path() + QStringLiteral("/ttyS"));
    receiver.receive();
    ASSERT_TRUE(receiver.waitForOutput(QStringLiteral("送信側からのダイヤルを待っています")));
    sender.send(QStringLiteral("127.0.0.1:%1").arg(receiverModemPort),
                {work.path() + QStringLiteral("/A.TXT"), work.path() + QStringLiteral("/B.DOC")});
    EXPECT_EQ(sender.finish(), 0) << sender.output().toStdString();
    EXPECT_EQ(receiver.finish(), 0) << receiver.output().toStdString();
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("A.TXT")), a);
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("B.DOC")), b);
}

}  // namespace
}  // namespace wp::testing
