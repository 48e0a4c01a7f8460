// wirepost-faultline between two network modems: cut, flipped and dropped bytes.
#include <gtest/gtest.h>

#include "tool_rig.h"

namespace wp::test {
namespace {

QByteArray Pattern(int size) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i) bytes += static_cast<char>('a' + i % 26);
    return bytes;
}

// A call from a to b through a relay with the given faults; returns what b received of
// size bytes from a. Unless the relay cuts the call, a hangs up once its modem has taken all
// of them, and what b received is complete when b's modem reports the end of the call.
QByteArray SendThroughRelay(const QStringList& faults, int size, ModemLine& a, ModemLine& b,
                            bool expectCut = false) {
    QStringList arguments{
        QStringLiteral("--listen"),  QStringLiteral("0"),
        QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(b.modem->listeningPort()),
        QStringLiteral("--spare"),   QString::number(ModemEngine::answerLine().size())};
    ToolProcess relay(QStringLiteral("wirepost-faultline"), arguments + faults);
    const quint16 port = relay.port();
    EXPECT_NE(port, 0);
    a.send("ATE0\rATDT127.0.0.1:" + QByteArray::number(port) + "\r");
    EXPECT_TRUE(b.expect("\r\nRING\r\n"));
    b.send("ATE0\rATA\r");
    EXPECT_TRUE(b.expect("CONNECT 9600\r\n"));
    EXPECT_TRUE(a.expect("CONNECT 9600\r\n"));
    const qint64 before = a.written;
    a.send(Pattern(size));
    const QByteArray noCarrier = "\r\nNO CARRIER\r\n";
    if (expectCut) {
        EXPECT_TRUE(a.expect(noCarrier));
    } else {
        EXPECT_TRUE(WaitUntil([&] { return a.written - before >= size; }, 60'000));
        a.modem->close();  // the bytes already written still leave before the connection ends
    }
    EXPECT_TRUE(WaitUntil([&] { return b.received.endsWith(noCarrier); }, 60'000));
    return b.received.endsWith(noCarrier) ? b.received.chopped(noCarrier.size()) : b.received;
}

TEST(FaultLine, CutAfterEndsTheCallOnBothSides) {
    ModemLine a, b;
    const QByteArray got = SendThroughRelay({QStringLiteral("--cut-after"), QStringLiteral("5000")},
                                            50'000, a, b, true);
    EXPECT_EQ(got.size() + ModemEngine::answerLine().size(), 5000);
    EXPECT_EQ(got, Pattern(50'000).left(got.size()));
    EXPECT_FALSE(a.modem->carrier());
    EXPECT_FALSE(b.modem->carrier());
}

// The cut comes before the second MARK: everything before it passes, the text itself never.
TEST(FaultLine, CutBeforeEndsTheCallBeforeTheText) {
    ModemLine a, b;
    const QByteArray sent = Pattern(3000) + "MARK" + Pattern(2000) + "MARK" + Pattern(3000);
    QStringList arguments{QStringLiteral("--listen"),
                          QStringLiteral("0"),
                          QStringLiteral("--connect"),
                          QStringLiteral("127.0.0.1:%1").arg(b.modem->listeningPort()),
                          QStringLiteral("--cut-before"),
                          QStringLiteral("MARK"),
                          QStringLiteral("--occurrence"),
                          QStringLiteral("2")};
    ToolProcess relay(QStringLiteral("wirepost-faultline"), arguments);
    const quint16 port = relay.port();
    ASSERT_NE(port, 0);
    a.send("ATE0\rATDT127.0.0.1:" + QByteArray::number(port) + "\r");
    ASSERT_TRUE(b.expect("\r\nRING\r\n"));
    b.send("ATE0\rATA\r");
    ASSERT_TRUE(b.expect("CONNECT 9600\r\n"));
    ASSERT_TRUE(a.expect("CONNECT 9600\r\n"));
    a.send(sent);
    const QByteArray noCarrier = "\r\nNO CARRIER\r\n";
    ASSERT_TRUE(a.expect(noCarrier));
    ASSERT_TRUE(WaitUntil([&] { return b.received.endsWith(noCarrier); }));
    const QByteArray got = b.received.chopped(noCarrier.size());
    // Bytes of the text that came in an earlier read than its end have passed already.
    const qsizetype second = sent.indexOf("MARK", 3004);
    EXPECT_GE(got.size(), second - 3) << got.size();
    EXPECT_LE(got.size(), second);
    EXPECT_TRUE(sent.startsWith(got));
}

TEST(FaultLine, FlipsRepeatWithTheSameSeed) {
    const QStringList faults{QStringLiteral("--flip"), QStringLiteral("0.01"),
                             QStringLiteral("--seed"), QStringLiteral("3")};
    const QByteArray sent = Pattern(20'000);
    QByteArray runs[2];
    for (QByteArray& run : runs) {
        ModemLine a, b;
        run = SendThroughRelay(faults, sent.size(), a, b);
    }
    ASSERT_EQ(runs[0].size(), sent.size());
    int damaged = 0;
    for (int i = 0; i < sent.size(); ++i) {
        const int diff = static_cast<unsigned char>(sent[i] ^ runs[0][i]);
        if (diff == 0) continue;
        ++damaged;
        EXPECT_EQ(diff & (diff - 1), 0) << "more than one bit at " << i;
    }
    EXPECT_GT(damaged, 100);
    EXPECT_LT(damaged, 320);
    EXPECT_EQ(runs[0], runs[1]);
}

TEST(FaultLine, DropLeavesBytesOut) {
    ModemLine a, b;
    const QByteArray got = SendThroughRelay({QStringLiteral("--drop"), QStringLiteral("0.02"),
                                             QStringLiteral("--delay-ms"), QStringLiteral("30")},
                                            20'000, a, b);
    EXPECT_GT(got.size(), 19'300);
    EXPECT_LT(got.size(), 19'850);
}

}  // namespace
}  // namespace wp::test
