// The line cut at chosen and at random points of a two-file call. A point of the conversation
// is named by the line the cut comes before; offsets count the bytes of both directions
// together, as the relay does: the answer and handshake take the first ~90, the announcement
// up to ~140, the first file's data ends near 20,700 and the second's near 51,400. Where the
// files end moves by some dozens of bytes with the timing of the acknowledgements.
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

// Cut before the occurrence-th `line` of the conversation passes.
QStringList CutBefore(const char* line, int occurrence = 1) {
    return {QStringLiteral("--cut-before"), QString::fromLatin1(line),
            QStringLiteral("--occurrence"), QString::number(occurrence)};
}

std::vector<std::unique_ptr<Call>> Calls(size_t n) {
    std::vector<std::unique_ptr<Call>> calls;
    for (size_t i = 0; i < n; ++i) calls.push_back(std::make_unique<Call>(TwoFiles()));
    return calls;
}

TEST(CarrierCut, AtEachPhaseBothSidesStopCleanlyAndTheNextCallWorks) {
    struct Case {
        const char* phase;
        QStringList cut;
    };
    const std::vector<Case> cases{
        // Before the receiver's answer to the announcement: the receiver is surely past its
        // connection notice then (a cut before "FILES:" could come before that notice when
        // the receiver runs late, and end its call without a connection).
        {"announcement", CutBefore("READY/")},
        {"file header", CutBefore("File:")},
        {"first file", CutAfter(10000)},
        {"second file", CutAfter(35000)},
    };
    auto calls = Calls(cases.size());
    RunSideBySide(calls, [&](size_t i) { return cases[i].cut; });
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
// watches the carrier), long before its 60 s: the sender ends without a connection, and the
// receiver, which cannot tell the call was this program's, waits for the next call.
TEST(CarrierCut, InTheHandshakeTheSenderEndsAndTheReceiverWaitsAgain) {
    auto calls = Calls(1);
    Call& call = *calls[0];
    ASSERT_TRUE(call.answer());
    ASSERT_TRUE(call.dial(CutAfter(25)));
    EXPECT_EQ(call.sender().finish(30000), 2) << call.sender().output().toStdString();
    EXPECT_TRUE(call.receiver().waitForOutput(QStringLiteral("次の着信を待ちます")))
        << call.receiver().output().toStdString();
    EXPECT_TRUE(call.receiver().output().contains(QStringLiteral("回線が突然切断されました")))
        << call.receiver().output().toStdString();
    call.receiver().process().terminate();
    call.finish(30000);
    call.expectNothingLost("handshake");
    EXPECT_EQ(call.recvCode(), 2);
    ExpectNextCallsWork(calls, "cut in the handshake");
}

// Cut before the second file's header: the first file stays and the second is not begun.
// A sweep of cuts across the end of the first file's data (the gap to the second is a few
// dozen bytes wide, and where it lies moves with the timing) must lose nothing either.
TEST(CarrierCut, BetweenFilesTheFirstFileStaysAndTheSecondIsNotStarted) {
    std::vector<QStringList> cuts{CutBefore("UPLOAD/", 2)};
    for (qint64 at = 20560; at <= 20840; at += 20) cuts.push_back(CutAfter(at));
    auto calls = Calls(cuts.size());
    RunSideBySide(calls, [&](size_t i) { return cuts[i]; });
    for (size_t i = 0; i < cuts.size(); ++i)
        calls[i]->expectNothingLost("cut " + cuts[i].join(u' ').toStdString());
    Call& between = *calls[0];
    EXPECT_EQ(between.recvCode(), 1) << between.receiver().output().toStdString();
    EXPECT_NE(between.sendCode(), 0) << between.sender().output().toStdString();
    EXPECT_EQ(Entries(between.receiver().receiveDir()), QStringList{QStringLiteral("A.BIN")})
        << between.receiver().output().toStdString();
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
