// SIGINT and SIGTERM stop a headless copy as the disconnect button does: the copy runs on a
// pty whose other end the test plays (modem and peer), and after the signal the line carries
// only the hang-up.
#include <gtest/gtest.h>

#include <csignal>

#include "../line/scripted_modem.h"
#include "copies.h"
#include "core/cp932.h"

namespace wp::testing {
namespace {

QByteArray HangUpLines() {
    return "OFFLINE/\r@\r\n" + Sjis(u"@通信回線を切断します。") + "\r\n@\r+++ATH\r\n";
}

class StopSignals : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(pty.openPeer());
        copy.setLine(pty.programEnd());
        WriteFile(work.path() + QStringLiteral("/A.TXT"), QByteArray(5000, 'a'));
    }
    bool seen(const QByteArray& command) const {
        for (const QByteArray& c : modem.commands)
            if (c.startsWith(command)) return true;
        return false;
    }
    // Plays the line until the command has been seen; false when the copy ended first or it
    // did not come within 30 s.
    bool playUntil(const QByteArray& command) {
        QElapsedTimer t;
        t.start();
        while (!seen(command)) {
            if (copy.process().state() == QProcess::NotRunning || t.elapsed() > 30000)
                return false;
            modem.processEvents();
        }
        return true;
    }
    // Sends the signal and plays the line until the copy ends; what it sent after the signal.
    QByteArray stopWith(int signal) {
        qsizetype mark = modem.settledWire().size();
        ::kill(static_cast<pid_t>(copy.process().processId()), signal);
        QElapsedTimer t;
        t.start();
        while (copy.process().state() != QProcess::NotRunning && t.elapsed() < 30000)
            modem.processEvents();
        QProcess& p = copy.process();
        if (p.state() == QProcess::NotRunning)
            code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        shown = copy.output() + QString::fromUtf8(p.readAllStandardError());
        return modem.settledWire().mid(mark);
    }

    QTemporaryDir work;
    PtyPair pty;
    QtEventPump qt;
    ScriptedModem modem {pty, qt};
    Copy copy;
    int code = -2;
    QString shown;  // what the copy printed
};

TEST_F(StopSignals, ASenderStoppedWhileWaitingForReadySaysOnlyTheHangUp) {
    modem.on("AT", "\r\nOK\r\n");
    modem.on("ATD", "\r\nCONNECT 9600\r\n\r\nWIREPOST/HOST:\r\n");
    copy.send(QStringLiteral("123"), {work.path() + QStringLiteral("/A.TXT")});
    ASSERT_TRUE(playUntil("BYTES:")) << copy.output().toStdString();
    QByteArray after = stopWith(SIGINT);
    EXPECT_EQ(after, HangUpLines()) << after.toStdString();
    EXPECT_EQ(code, 1) << shown.toStdString();
    EXPECT_FALSE(modem.wire.contains("UPLOAD/"));
}

TEST_F(StopSignals, AReceiverStoppedBeforeTheFileSizeNeverSaysGo) {
    modem.on("AT", "\r\nOK\r\n\r\nRING\r\n");
    modem.on("ATA", "\r\nCONNECT 9600\r\n\r\nWIREPOST/CLIENT:\r\nFILES:1\rBYTES:5\r");
    modem.on("READY/", "UPLOAD/\rFile:A.TXT\r");
    copy.receive();
    ASSERT_TRUE(playUntil("READY/")) << copy.output().toStdString();
    QByteArray after = stopWith(SIGTERM);
    EXPECT_EQ(after, HangUpLines()) << after.toStdString();
    EXPECT_EQ(code, 1) << shown.toStdString();
    EXPECT_FALSE(modem.wire.contains("GO!"));
    EXPECT_FALSE(shown.contains(QStringLiteral("/0KB"))) << shown.toStdString();
}

TEST_F(StopSignals, AReceiverStoppedWhileWaitingForACallReleasesTheModem) {
    modem.on("AT", "\r\nOK\r\n");
    copy.receive();
    ASSERT_TRUE(playUntil("AT"));
    ASSERT_TRUE(copy.waitForOutput(QStringLiteral("送信側からのダイヤルを待っています")));
    QByteArray after = stopWith(SIGTERM);
    EXPECT_EQ(after, QByteArray("\rATH\r\n")) << after.toStdString();
    EXPECT_EQ(code, 2) << shown.toStdString();
}

}  // namespace
}  // namespace wp::testing
