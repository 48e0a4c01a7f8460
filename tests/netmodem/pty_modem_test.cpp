// wirepost-modem as a serial program sees it: a raw termios client on the pty link, called
// by a network modem in this process.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "tool_rig.h"

namespace wp::test {
namespace {

TEST(PtyModem, SerialClientTakesACallAndSeesTheRemoteHangUp) {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("modem"));
    ToolProcess tool(
        QStringLiteral("wirepost-modem"),
        {QStringLiteral("--pty"), link, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    const quint16 port = tool.port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(QFileInfo(link).isSymLink());

    auto client = std::make_unique<RawTerminal>(link);
    ASSERT_TRUE(client->isOpen());
    ASSERT_TRUE(client->send("AT\r"));
    ASSERT_TRUE(client->expect("AT\r\r\nOK\r\n"));
    ASSERT_TRUE(client->send("ATE0\r"));
    ASSERT_TRUE(client->expect("OK\r\n"));

    ModemLine caller;
    caller.send("ATE0\rATDT127.0.0.1:" + QByteArray::number(port) + "\r");
    ASSERT_TRUE(client->expect("\r\nRING\r\n"));
    ASSERT_TRUE(client->send("ATA\r"));
    ASSERT_TRUE(client->expect("\r\nCONNECT 115200\r\n"));
    ASSERT_TRUE(caller.expect("\r\nCONNECT 9600\r\n"));

    QByteArray bulk;
    for (int i = 0; i < 60'000; ++i) bulk += static_cast<char>((i * 7919) >> 3);
    ASSERT_TRUE(client->send(bulk));
    ASSERT_TRUE(WaitUntil([&] { return caller.received.size() >= bulk.size(); }));
    EXPECT_EQ(caller.received, bulk);
    caller.send(bulk);
    ASSERT_TRUE(WaitUntil([&] {
        client->drain();
        return client->received.size() >= bulk.size();
    }));
    EXPECT_EQ(client->received, bulk);
    client->received.clear();

    // The caller's port closes: a pty has no DCD, so the words tell the client.
    caller.modem->close();
    ASSERT_TRUE(client->expect("\r\nNO CARRIER\r\n"));

    // Another program opens the pty afterwards and finds the modem in command mode.
    client.reset();
    client = std::make_unique<RawTerminal>(link);
    ASSERT_TRUE(client->send("AT\r"));
    EXPECT_TRUE(client->expect("\r\nOK\r\n"));

    tool.process.terminate();
    ASSERT_TRUE(tool.process.waitForFinished(kToolEndLimitMs));
    EXPECT_FALSE(QFileInfo::exists(link) || QFileInfo(link).isSymLink());
}

TEST(PtyModem, AddressInUseEndsTheProgramWithAReason) {
    ModemLine holder;
    QTemporaryDir dir;
    ToolProcess tool(QStringLiteral("wirepost-modem"),
                     {QStringLiteral("--pty"), dir.filePath(QStringLiteral("modem")),
                      QStringLiteral("--listen"), QString::number(holder.modem->listeningPort())});
    tool.process.setProcessChannelMode(QProcess::SeparateChannels);
    ASSERT_TRUE(tool.process.waitForFinished(kToolEndLimitMs));
    EXPECT_NE(tool.process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(dir.filePath(QStringLiteral("modem"))).isSymLink());
}

}  // namespace
}  // namespace wp::test
