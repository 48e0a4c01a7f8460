// wirepost-modem --tls: the program on its pty is called over TLS by a tls network modem in
// this process that it lists and that pinned it; a caller it does not list never rings the
// pty, and the modem says so on standard error with the caller's fingerprint.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "line/netmodem/own_key.h"
#include "tool_rig.h"

namespace wp::test {
namespace {

class TlsPtyModem : public ::testing::Test {
  protected:
    void SetUp() override {
        link = dir.filePath(QStringLiteral("modem"));
        tool.setProcessChannelMode(QProcess::SeparateChannels);
        tool.start(QStringLiteral(WIREPOST_BINARY_DIR "/wirepost-modem"),
                   {QStringLiteral("--pty"), link, QStringLiteral("--listen"),
                    QStringLiteral("127.0.0.1:0"), QStringLiteral("--tls"), keys.path()});
        ASSERT_TRUE(WaitUntil([&] {
            out += tool.readAllStandardOutput();
            return out.count('\n') >= 2 || tool.state() == QProcess::NotRunning;
        }));
        const QList<QByteArray> lines = out.split('\n');
        ASSERT_TRUE(lines[0].startsWith("listening 127.0.0.1:")) << out.toStdString();
        port = lines[0].mid(lines[0].lastIndexOf(':') + 1).toUShort();
        ASSERT_TRUE(lines[1].startsWith("fingerprint SHA256:")) << out.toStdString();
        fingerprint = QString::fromLatin1(lines[1].mid(12));
        KeyProblem problem;
        const auto key = LoadOrMakeKey(callerKeys.path(), &problem);
        ASSERT_TRUE(key);
        callerFingerprint = key->fingerprint;
        QFile book(callerKeys.filePath(QStringLiteral("NETBOOK.DAT")));
        ASSERT_TRUE(book.open(QIODevice::WriteOnly));
        book.write("1001 127.0.0.1:" + QByteArray::number(port) + " " + fingerprint.toLatin1() +
                   "\n");
    }
    void TearDown() override {
        tool.terminate();
        tool.waitForFinished(5000);
    }
    void listCaller(const QString& fp) {
        QFile callers(keys.filePath(QStringLiteral("CALLERS.DAT")));
        ASSERT_TRUE(callers.open(QIODevice::WriteOnly | QIODevice::Truncate));
        callers.write(fp.toLatin1() + "\n");
    }
    std::unique_ptr<ModemLine> caller() {
        return std::make_unique<ModemLine>(QStringLiteral("net:0,tls"), callerKeys.path(),
                                           callerKeys.filePath(QStringLiteral("NETBOOK.DAT")));
    }

    QTemporaryDir dir, keys, callerKeys;
    QString link;
    QProcess tool;
    QByteArray out;
    quint16 port = 0;
    QString fingerprint, callerFingerprint;
};

TEST_F(TlsPtyModem, AListedCallerRingsThePtyAndTheCallCarriesBytes) {
    listCaller(callerFingerprint);
    RawTerminal client(link);
    ASSERT_TRUE(client.isOpen());
    ASSERT_TRUE(client.send("ATE0\r"));
    ASSERT_TRUE(client.expect("OK\r\n"));
    auto a = caller();
    a->send("ATE0\rATDT1001\r");
    ASSERT_TRUE(client.expect("\r\nRING\r\n"));
    ASSERT_TRUE(client.send("ATA\r"));
    ASSERT_TRUE(client.expect("\r\nCONNECT 115200\r\n"));
    ASSERT_TRUE(a->expect("\r\nCONNECT 9600\r\n"));
    ASSERT_TRUE(client.send("over tls"));
    ASSERT_TRUE(a->expect("over tls"));
}

TEST_F(TlsPtyModem, AnUnlistedCallerIsToldOnStandardErrorAndNeverRings) {
    listCaller(QStringLiteral("SHA256:u0mN0o3l4dZc0zG6r3cJ0f5vG0mJkq8Zr2qzv3a7Yc4"));
    RawTerminal client(link);
    ASSERT_TRUE(client.isOpen());
    auto a = caller();
    a->send("ATE0\rATDT1001\r");
    ASSERT_TRUE(a->expect("\r\nNO CARRIER\r\n"));
    QByteArray err;
    ASSERT_TRUE(WaitUntil([&] {
        err += tool.readAllStandardError();
        return err.contains(callerFingerprint.toLatin1());
    }));
    EXPECT_TRUE(QString::fromUtf8(err).contains(
        QStringLiteral(
            "wirepost-modem: 着信を断りました: CALLERS.DAT にない相手です / 相手の指紋: ") +
        callerFingerprint))
        << err.toStdString();
    client.drain();
    EXPECT_FALSE(client.received.contains("RING"));
}

TEST(TlsPtyModemFingerprint, IsPrintedAloneAndStaysTheSame) {
    QTemporaryDir keys;
    const QString dir = keys.filePath(QStringLiteral("new"));
    QByteArray first;
    for (int i = 0; i < 2; ++i) {
        QProcess p;
        p.start(QStringLiteral(WIREPOST_BINARY_DIR "/wirepost-modem"),
                {QStringLiteral("--tls"), dir, QStringLiteral("--fingerprint")});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0);
        const QByteArray printed = p.readAllStandardOutput();
        EXPECT_TRUE(printed.startsWith("SHA256:") && printed.endsWith('\n') && printed.size() == 51)
            << printed.toStdString();
        if (i == 0) first = printed;
        EXPECT_EQ(printed, first);
    }
    QProcess alone;
    alone.start(QStringLiteral(WIREPOST_BINARY_DIR "/wirepost-modem"),
                {QStringLiteral("--fingerprint")});
    ASSERT_TRUE(alone.waitForFinished(30000));
    EXPECT_EQ(alone.exitCode(), 64);
}

}  // namespace
}  // namespace wp::test
