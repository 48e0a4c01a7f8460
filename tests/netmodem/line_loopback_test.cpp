// Two or three network modems calling each other over loopback in this process. The wait
// clock is a manual one, so guard times and ring limits pass when the test says so.
#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include "../common/refusing_port.h"
#include "core/wait_clock.h"
#include "line/netmodem/net_modem.h"
#include "line_rig.h"

namespace wp::test {
namespace {

// More than the system's TCP buffers of one connection can ever hold (both ends' largest
// autotuned sizes), so that a peer that is not read from must be held back in its own queue.
qint64 MoreThanTcpBuffers() {
    auto largest = [](const char* path) -> qint64 {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly)) return 8 << 20;
        const QList<QByteArray> fields = file.readAll().simplified().split(' ');
        return fields.size() == 3 ? fields[2].toLongLong() : 8 << 20;
    };
    return largest("/proc/sys/net/ipv4/tcp_rmem") + largest("/proc/sys/net/ipv4/tcp_wmem") +
           (4 << 20);
}

class Loopback : public ::testing::Test {
  protected:
    // Rings b from a and answers; both end up in data mode.
    void call(ModemLine& a, ModemLine& b) {
        a.send("ATE0\r");
        b.send("ATE0\r");
        ASSERT_TRUE(a.expect("OK\r\n"));
        ASSERT_TRUE(b.expect("OK\r\n"));
        a.send(b.dialString());
        ASSERT_TRUE(b.expect("\nRING\r\n"));
        b.send("ATA\r");
        ASSERT_TRUE(b.expect("CONNECT 9600\r\n"));
        ASSERT_TRUE(a.expect("CONNECT 9600\r\n"));
    }
    void escape(ModemLine& line) {
        clock.advance(1100);
        line.send("+++");
        clock.advance(1100);
        ASSERT_TRUE(line.expect("\r\nOK\r\n"));
    }

    ManualClock clock;
};

TEST_F(Loopback, CallDataBothWaysEscapeAndHangUp) {
    ModemLine a, b;
    ASSERT_NE(b.modem->listeningPort(), 0);
    call(a, b);
    EXPECT_TRUE(a.modem->carrier());
    EXPECT_TRUE(WaitUntil([&] { return b.carrierEvents == std::vector<bool>{true}; }));
    EXPECT_GE(b.rings, 1);

    QByteArray bulk(300'000, '\0');
    QRandomGenerator random(7);
    for (char& c : bulk) c = static_cast<char>(random.bounded(256));
    a.send(bulk);
    b.send("reply");
    ASSERT_TRUE(WaitUntil([&] { return b.received.size() >= bulk.size(); }));
    EXPECT_EQ(b.received, bulk);
    ASSERT_TRUE(a.expect("reply"));
    EXPECT_TRUE(
        WaitUntil([&] { return a.written == qint64(5 + a.dialString().size() + bulk.size()); }));
    EXPECT_EQ(a.modem->bytesToWrite(), 0);

    escape(a);
    a.send("ATH\r\n");
    ASSERT_TRUE(a.expect("\r\nOK\r\n"));
    ASSERT_TRUE(b.expect("\r\nNO CARRIER\r\n"));
    EXPECT_FALSE(a.modem->carrier());
    EXPECT_FALSE(b.modem->carrier());
    EXPECT_TRUE(WaitUntil([&] { return b.carrierEvents == std::vector<bool>{true, false}; }));
    EXPECT_TRUE(a.received.isEmpty());  // the "+++" never reached b as data
    EXPECT_FALSE(b.received.contains("+++"));
}

TEST_F(Loopback, SecondCallerGetsBusy) {
    ModemLine a, b, c;
    call(a, b);
    c.send("ATE0\r" + b.dialString());
    EXPECT_TRUE(c.expect("\r\nBUSY\r\n"));
    a.send("still here");
    EXPECT_TRUE(b.expect("still here"));  // the call in progress is not disturbed
}

TEST_F(Loopback, UnansweredCallGivesNoAnswerAndFreesTheCallee) {
    ModemLine a, b, c;
    a.send("ATE0\r" + b.dialString());
    ASSERT_TRUE(b.expect("\nRING\r\n"));
    clock.advance(30'000);
    ASSERT_TRUE(a.expect("\r\nNO ANSWER\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return !b.modem->carrier() && b.rings >= 1; }));
    // b stops ringing and takes the next call.
    c.send("ATE0\r" + b.dialString());
    b.received.clear();
    clock.advance(ModemEngine::kRingIntervalMs);
    ASSERT_TRUE(b.expect("\nRING\r\n"));
    b.send("ATA\r");
    EXPECT_TRUE(c.expect("CONNECT"));
}

TEST_F(Loopback, RefusedAddressGivesNoCarrier) {
    // Bound but not listening: a port freed instead could be taken by another test meanwhile.
    const testing::RefusingPort closed;
    const quint16 port = closed.port();
    ASSERT_NE(port, 0);
    ModemLine a;
    a.send("ATE0\rATDT127.0.0.1:" + QByteArray::number(port) + "\r");
    EXPECT_TRUE(a.expect("\r\nNO CARRIER\r\n"));
    a.send("AT\r");
    EXPECT_TRUE(a.expect("\r\nOK\r\n"));
}

// Every listen is reported, on the port the system chose for port 0 and on a fixed one, so
// callers can be told where to call; the line names the same address.
TEST_F(Loopback, EveryListenIsReported) {
    QStringList reported;
    SetNetModemListenReport([&](const QString& address) { reported << address; });
    auto chosen = std::make_unique<ModemLine>();
    const quint16 port = chosen->modem->listeningPort();
    ASSERT_NE(port, 0);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
    EXPECT_EQ(chosen->modem->listeningAddress(), address);
    EXPECT_EQ(chosen->modem->description(), QStringLiteral("ネットワークモデム ") + address);
    // The same port again, now named in the entry.
    chosen.reset();
    ModemLine fixed(QStringLiteral("net:") + address);
    SetNetModemListenReport({});
    ASSERT_TRUE(NetModemListenError(*fixed.modem).isEmpty())
        << NetModemListenError(*fixed.modem).toStdString();
    EXPECT_EQ(reported, (QStringList{address, address}));
    EXPECT_EQ(fixed.modem->listeningAddress(), address);
    fixed.modem->close();
    EXPECT_TRUE(fixed.modem->listeningAddress().isEmpty());
}

TEST_F(Loopback, AddressInUseIsReportedAndDiallingOutStillWorks) {
    ModemLine b;
    const QString address = QStringLiteral("127.0.0.1:%1").arg(b.modem->listeningPort());
    QStringList reported;
    SetNetModemListenReport([&](const QString& address) { reported << address; });
    ModemLine clash(QStringLiteral("net:") + address);
    SetNetModemListenReport({});
    EXPECT_TRUE(clash.modem->isOpen());
    EXPECT_EQ(NetModemListenError(*clash.modem),
              address + QStringLiteral(" は他のプログラムが使用中です (別のポートを選んで下さい)"));
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_TRUE(clash.modem->listeningAddress().isEmpty());
    EXPECT_TRUE(NetModemListenError(*b.modem).isEmpty());
    clash.send("ATE0\r" + b.dialString());
    ASSERT_TRUE(b.expect("\nRING\r\n"));
    b.send("ATA\r");
    EXPECT_TRUE(clash.expect("CONNECT"));
}

// A caller that is not a modem floods before and after the answer.
TEST_F(Loopback, RawCallerFloodingBeforeAndAfterTheAnswer) {
    ModemLine b;
    b.send("ATE0\r");
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, b.modem->listeningPort());
    ASSERT_TRUE(b.expect("\nRING\r\n"));
    const QByteArray early(4 << 20, 'y');
    raw.write(early);
    ASSERT_TRUE(WaitUntil([&] { return raw.bytesToWrite() == 0; }, 60'000));
    b.send("ATA\r");
    ASSERT_TRUE(b.expect("CONNECT 9600\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return raw.bytesAvailable() > 0; }));
    EXPECT_EQ(raw.readAll(), ModemEngine::answerLine());

    // In data mode, with a program that does not read, what waits stays bounded.
    b.modem->setListener(nullptr);
    const QByteArray flood(MoreThanTcpBuffers(), 'z');
    raw.write(flood);
    WaitUntil([&] { return false; }, 500);
    EXPECT_LE(b.modem->bytesAvailable(), NetModemBackend::kMaxReceivedBytes);
    EXPECT_GT(raw.bytesToWrite(), 0);  // the caller is held back instead
    b.received.clear();
    b.modem->setListener(&b);
    b.received = b.modem->readAll();
    ASSERT_TRUE(WaitUntil([&] { return raw.bytesToWrite() == 0; }, 60'000));
    // All sent after the answer arrives (the flood is the last thing sent, so it is all there
    // once the received bytes end with the whole of it); of the bytes before it, at most those
    // still in flight when it was given.
    ASSERT_TRUE(
        WaitUntil([&] { return b.received.endsWith('z') && b.received.endsWith(flood); }, 60'000));
    EXPECT_EQ(b.received.chopped(flood.size()), QByteArray(b.received.size() - flood.size(), 'y'));
    EXPECT_LT(b.received.size() - flood.size(), early.size());
}

TEST_F(Loopback, WriteRefusesBeyondTheQueueBound) {
    ModemLine a, b;
    call(a, b);
    b.modem->setListener(nullptr);  // b never reads: everything backs up into a's queue
    QString error;
    const QByteArray chunk(256 * 1024, 'q');
    bool refused = false;
    for (int i = 0; i < 40 && !refused; ++i) {
        refused = !a.modem->write(chunk, &error);
        WaitUntil([&] { return false; }, 20);
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_LE(a.modem->bytesToWrite(), NetModemBackend::kMaxQueuedBytes);
    a.modem->purgeOutput();
    EXPECT_EQ(a.modem->bytesToWrite(), 0);
    b.modem->setListener(&b);
}

// The modem's own words (echo, results, RING after RING) for a program that does not read stop
// at a bound, as in a modem whose buffer overflows; the modem still answers afterwards. A
// command line of 250 "I" prints an identity line for each: 27 times what was sent.
TEST_F(Loopback, AProgramThatDoesNotReadGetsNoMoreThanTheBoundOfTheModemsWords) {
    ModemLine b;
    b.modem->setListener(nullptr);
    QByteArray commands;
    while (commands.size() + 253 < NetModemBackend::kMaxQueuedBytes)
        commands += "AT" + QByteArray(250, 'I') + "\r";
    b.send(commands);
    ASSERT_TRUE(WaitUntil([&] { return b.modem->bytesToWrite() == 0; }));
    EXPECT_LE(b.modem->bytesAvailable(), NetModemBackend::kMaxTerminalBytes);
    b.modem->readAll();
    b.modem->setListener(&b);
    b.send("ATE0\r");
    EXPECT_TRUE(b.expect("OK\r\n"));
}

TEST_F(Loopback, PacedLineHoldsToTheLineSpeed) {
    ModemLine a(QStringLiteral("net:0,paced")), b;
    LineSettingsValue slow;
    slow.speed = 2400;  // 240 bytes a second
    ASSERT_TRUE(a.modem->setLineSettings(slow, nullptr));
    // Command mode runs at the line speed too; let the clock run for the set-up.
    b.send("ATE0\r");
    a.send("ATE0\r" + b.dialString());
    for (int i = 0; i < 50 && !b.received.contains("RING"); ++i) {
        clock.advance(100);
        WaitUntil([&] { return false; }, 20);
    }
    ASSERT_TRUE(b.expect("\nRING\r\n"));
    b.send("ATA\r");
    for (int i = 0; i < 50 && !a.received.contains("CONNECT 2400"); ++i) {
        clock.advance(100);
        WaitUntil([&] { return false; }, 20);
    }
    ASSERT_TRUE(a.expect("CONNECT 2400\r\n"));

    b.received.clear();
    a.received.clear();
    a.send(QByteArray(2400, 'p'));
    b.send(QByteArray(2400, 'r'));
    WaitUntil([&] { return false; }, 200);
    const qint64 sentBefore = b.received.size();
    const qint64 receivedBefore = a.received.size();
    EXPECT_LT(sentBefore, 20);  // with the clock standing, only a few bytes pass
    EXPECT_LT(receivedBefore, 20);
    // One second of line time in the pacing ticks' steps.
    for (int step = 0; step < 100; ++step) {
        clock.advance(10);
        WaitUntil([&] { return false; }, 12);
    }
    WaitUntil([&] { return false; }, 100);
    EXPECT_NEAR(b.received.size() - sentBefore, 240, 15);
    EXPECT_NEAR(a.received.size() - receivedBefore, 240, 15);
    EXPECT_NEAR(a.modem->bytesToWrite(), 2400 - b.received.size(), 5);
}

}  // namespace
}  // namespace wp::test
