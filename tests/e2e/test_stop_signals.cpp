// SIGINT and SIGTERM stop a headless copy as the disconnect button does: the copy runs on a
// pty whose other end the test plays (modem and peer), and after the signal the line carries
// only the hang-up.
#include <gtest/gtest.h>

#include <csignal>

#include "../line/scripted_modem.h"
#include "copies.h"
#include "core/cp932.h"
#include "zmodem/encoder.h"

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
            if (copy.process().state() == QProcess::NotRunning || t.elapsed() > 30000) return false;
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
    ScriptedModem modem{pty, qt};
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

// A receiver stopped in the middle of a file: the peer goes on streaming until the cancel
// reaches it, and none of that data, lines of it that start with "@" included, may be shown.
TEST_F(StopSignals, AReceiverStoppedMidFileShowsNothingOfTheFileData) {
    using namespace zmodem;
    Encoder encoder;
    encoder.setCrc32(true);
    QByteArray offer = "rz\r";
    encoder.appendBinary(offer, ZFILE, {});
    const QByteArray info(
        "D.BIN\0"
        "1048576 0 100644\0",
        24);
    encoder.appendSubpacket(offer, info.constData(), info.size(), End::Wait);
    modem.on("AT", "\r\nOK\r\n\r\nRING\r\n");
    modem.on("ATA", "\r\nCONNECT 9600\r\n\r\nWIREPOST/CLIENT:\r\nFILES:1\rBYTES:1024\r");
    modem.on("READY/", "UPLOAD/\rFile:D.BIN\rSize:1,024KB\r");
    modem.on("GO!", offer);
    copy.receive();
    ASSERT_TRUE(playUntil("GO!")) << copy.output().toStdString();

    // File data made of lines the message box would show, sent as a stream of subpackets.
    QByteArray lines;
    while (lines.size() < 1000) lines += "\r\n@FILEDATA shown on the terminal\r\n";
    QByteArray frame;
    encoder.appendBinary(frame, ZDATA, PositionBytes(0));
    const auto stream = [&](int subpackets) {
        for (int i = 0; i < subpackets; ++i) {
            QByteArray out = std::exchange(frame, QByteArray());
            encoder.appendSubpacket(out, lines.constData(), lines.size(), End::Go);
            pty.write(out);
            modem.processEvents();
        }
    };
    stream(20);
    ASSERT_TRUE(copy.process().state() == QProcess::Running) << copy.output().toStdString();
    ::kill(static_cast<pid_t>(copy.process().processId()), SIGINT);
    // The stream goes on while the copy hangs up, as a peer's would until our cancel arrives.
    QElapsedTimer t;
    t.start();
    while (copy.process().state() != QProcess::NotRunning && t.elapsed() < 30000) stream(1);
    QProcess& p = copy.process();
    ASSERT_EQ(p.state(), QProcess::NotRunning);
    shown = copy.output() + QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 1) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("D.BIN       /1,024KB"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("FILEDATA"))) << shown.toStdString();
}

}  // namespace
}  // namespace wp::testing
