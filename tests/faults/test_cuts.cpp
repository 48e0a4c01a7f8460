// The line cut at chosen and at random points of a two-file call. Offsets count the bytes of
// both directions together, as the relay does: the answer and handshake take the first ~90,
// the announcement up to ~140, the first file's data ends near 20,700 and the second's near
// 51,400.
#include <QRandomGenerator>

#include "fault_kit.h"

namespace wp::testing {
namespace {

std::vector<SentFile> TwoFiles() {
    return {{QStringLiteral("A.BIN"), RandomBytes(20000, 1)},
            {QStringLiteral("B.BIN"), RandomBytes(30000, 2)}};
}

QStringList CutAfter(qint64 bytes) {
    return {QStringLiteral("--cut-after"), QString::number(bytes)};
}

std::vector<std::unique_ptr<Call>> Calls(size_t n) {
    std::vector<std::unique_ptr<Call>> calls;
    for (size_t i = 0; i < n; ++i) calls.push_back(std::make_unique<Call>(TwoFiles()));
    return calls;
}

TEST(CarrierCut, AtEachPhaseBothSidesStopCleanlyAndTheNextCallWorks) {
    struct Case {
        const char* phase;
        qint64 cutAfter;
    };
    const std::vector<Case> cases{
        {"announcement", 90},
        {"file header", 125},
        {"first file", 10000},
        {"second file", 35000},
    };
    auto calls = Calls(cases.size());
    RunSideBySide(calls, [&](size_t i) { return CutAfter(cases[i].cutAfter); });
    for (size_t i = 0; i < cases.size(); ++i) {
        calls[i]->expectNothingLost(cases[i].phase);
        EXPECT_EQ(calls[i]->recvCode(), 1) << cases[i].phase << "\n"
                                           << calls[i]->receiver().output().toStdString();
        EXPECT_NE(calls[i]->sendCode(), 0) << cases[i].phase << "\n"
                                           << calls[i]->sender().output().toStdString();
    }
    ExpectNextCallsWork(calls, "cut");
}

// A cut inside the handshake ends the wait for the peer's tag line on both sides (that wait
// watches the carrier): both end without a connection on their own, long before its 60 s.
TEST(CarrierCut, InTheHandshakeBothSidesEndWithoutAConnection) {
    auto calls = Calls(1);
    Call& call = *calls[0];
    ASSERT_TRUE(call.answer());
    ASSERT_TRUE(call.dial(CutAfter(25)));
    call.finish(30000);
    call.expectNothingLost("handshake");
    EXPECT_EQ(call.sendCode(), 2);
    EXPECT_EQ(call.recvCode(), 2);
    EXPECT_TRUE(call.receiver().output().contains(QStringLiteral("接続できませんでした。")));
    EXPECT_TRUE(call.receiver().output().contains(QStringLiteral("回線が突然切断されました")))
        << call.receiver().output().toStdString();
    ExpectNextCallsWork(calls, "cut in the handshake");
}

// The gap between the first file's data and the second's is a few dozen bytes wide; a sweep
// across it finds cuts that leave the first file delivered and the second not begun.
TEST(CarrierCut, BetweenFilesTheFirstFileStaysAndTheSecondIsNotStarted) {
    std::vector<qint64> points;
    for (qint64 at = 20560; at <= 20840; at += 20) points.push_back(at);
    auto calls = Calls(points.size());
    RunSideBySide(calls, [&](size_t i) { return CutAfter(points[i]); });
    int between = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        calls[i]->expectNothingLost("cut after " + std::to_string(points[i]));
        QStringList stored = Entries(calls[i]->receiver().receiveDir());
        if (calls[i]->recvCode() == 1 && stored == QStringList{QStringLiteral("A.BIN")}) ++between;
    }
    EXPECT_GE(between, 1) << "no cut of the sweep fell between the two files";
    ExpectNextCallsWork(calls, "cut between files");
}

TEST(CarrierCut, AtRandomPointsNothingIsLost) {
    QRandomGenerator random(20240611);
    std::vector<qint64> points;
    for (int i = 0; i < 10; ++i) points.push_back(random.bounded(1, 52000));
    auto calls = Calls(points.size());
    RunSideBySide(calls, [&](size_t i) { return CutAfter(points[i]); });
    for (size_t i = 0; i < points.size(); ++i)
        calls[i]->expectNothingLost("cut after " + std::to_string(points[i]));
}

}  // namespace
}  // namespace wp::testing
