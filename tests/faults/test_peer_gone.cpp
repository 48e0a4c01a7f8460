// A peer that dies or goes silent. The conversation waits have no time limit of their own, so
// a silent peer is ended by the user (a stop signal, as the disconnect button of the window);
// a peer that is gone for good drops the carrier.
#include <QThread>

#include "../e2e/scripted_sender.h"
#include "fault_kit.h"

namespace wp::testing {
namespace {

// The test steps in as soon as the receiver shows the file. Unpaced, the whole file can pass in
// a few hundred ms on an idle machine, before a test that was not scheduled at once acts; held
// to 4 Mbit/s (400 KB a second) it takes a minute, so the data surely still flows.
std::vector<SentFile> BigFile() {
    return {{QStringLiteral("BIG.BIN"), RandomBytes(24 * 1024 * 1024, 5)}};
}
const QString kBigShown = QStringLiteral("BIG.BIN     /");
const QString kHeldLine = QStringLiteral(",paced=4000000");
// How a ZRPOS header starts on the line: ZPAD ZPAD ZDLE, 'B' for hex, then its type, 09.
const QByteArray kZrposHexHeader = QByteArray("**\x18") + "B09";

// Both copies of the call on held lines, for the call the test breaks.
void HoldLines(Call& call) {
    call.receiver().setModemOptions(kHeldLine);
    call.sender().setModemOptions(kHeldLine);
}
// The next call runs at full speed.
void ReleaseLines(Call& call) {
    call.receiver().setModemOptions({});
    call.sender().setModemOptions({});
}

// What a receive that broke off may leave: at most the partial kept for the next call.
void ExpectOnlyKeptPartial(Copy& copy) {
    const QStringList entries = Entries(copy.receiveDir());
    EXPECT_LE(entries.size(), 1) << entries.join(u' ').toStdString();
    for (const QString& entry : entries)
        EXPECT_TRUE(IsKeptPartial(copy.receiveDir(), entry)) << entry.toStdString();
}

void ExpectNoTemporary(Copy& copy) {
    for (const QString& entry : Entries(copy.receiveDir()))
        EXPECT_FALSE(IsTemporary(entry)) << entry.toStdString();
}

TEST(PeerGone, SenderKilledMidFile) {
    Call call(BigFile());
    HoldLines(call);
    ASSERT_TRUE(call.answer());
    call.dial();
    ASSERT_TRUE(call.receiver().waitForOutput(kBigShown, 30000))
        << call.receiver().output().toStdString();
    Signal(call.sender(), SIGKILL);
    call.finish();
    EXPECT_EQ(call.recvCode(), 1) << call.receiver().output().toStdString();
    EXPECT_TRUE(call.receiver().output().contains(QStringLiteral("受信失敗:")) ||
                call.receiver().output().contains(QStringLiteral("回線が突然切断されました")))
        << call.receiver().output().toStdString();
    call.expectNothingLost("sender killed", false);
    ExpectOnlyKeptPartial(call.receiver());
    ReleaseLines(call);
    ASSERT_TRUE(call.answerNextCall());
    call.dial();
    call.finish();
    call.expectNextCallCompleted("sender killed");
}

// The killed receiver cannot clean up after itself: its hidden temporary file stays. The sender
// must stop, and the next copy in the same directory (its lock is stale now) must take a call,
// continue the leftover or remove it, and leave nothing behind once the file is complete.
TEST(PeerGone, ReceiverKilledMidFile) {
    Call call(BigFile());
    HoldLines(call);
    ASSERT_TRUE(call.answer());
    call.dial();
    ASSERT_TRUE(call.receiver().waitForOutput(kBigShown, 30000));
    // The temporary file is made when the data begins: wait until it is there.
    auto leftovers = [&] {
        int n = 0;
        for (const QString& entry : Entries(call.receiver().receiveDir())) n += IsTemporary(entry);
        return n;
    };
    QElapsedTimer t;
    t.start();
    while (leftovers() == 0 && t.elapsed() < 30000) call.receiver().waitForOutput("\x01", 20);
    ASSERT_EQ(leftovers(), 1) << call.receiver().output().toStdString();
    Signal(call.receiver(), SIGKILL);
    call.finish();
    EXPECT_EQ(call.sendCode(), 1) << call.sender().output().toStdString();
    EXPECT_TRUE(call.sender().output().contains(kSendInterrupted));
    EXPECT_FALSE(QFileInfo::exists(call.receiver().receiveDir() + QStringLiteral("BIG.BIN")));
    EXPECT_EQ(leftovers(), 1);
    ReleaseLines(call);
    ASSERT_TRUE(call.answerNextCall(true));
    call.dial();
    call.finish();
    call.expectNextCallCompleted("receiver killed");
    EXPECT_EQ(leftovers(), 0);
}

// Whether the bytes passed on after the first `from` of a relay's record hold `text`; waits for
// them while the copy runs, up to the ready limit.
bool Recorded(const QString& record, qint64 from, const QByteArray& text, Copy& copy) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        QFile file(record);
        if (file.open(QIODevice::ReadOnly) && file.seek(from) && file.readAll().contains(text))
            return true;
        if (t.elapsed() > kReadyLimitMs || copy.process().state() == QProcess::NotRunning)
            return false;
        copy.waitForOutput(QStringLiteral("\x01"), 100);
    }
}

TEST(PeerGone, SenderSilentMidFileUntilTheUserStopsTheReceiver) {
    Call call(BigFile());
    HoldLines(call);
    QTemporaryDir recordDir;
    const QString record = recordDir.filePath(QStringLiteral("line.bin"));
    ASSERT_TRUE(call.answer());
    call.dial({QStringLiteral("--record"), record});
    ASSERT_TRUE(call.receiver().waitForOutput(kBigShown, 30000));
    Signal(call.sender(), SIGSTOP);
    // After the stop only the receiver speaks (beside the data already on its way). Once it asks
    // for the data again (a ZRPOS hex header), it has noticed the silence: it must still wait,
    // with nothing stored under the file's name.
    const qint64 stoppedAt = QFileInfo(record).size();
    EXPECT_TRUE(Recorded(record, stoppedAt, kZrposHexHeader, call.receiver()));
    EXPECT_EQ(call.receiver().process().state(), QProcess::Running)
        << call.receiver().output().toStdString();
    EXPECT_FALSE(QFileInfo::exists(call.receiver().receiveDir() + QStringLiteral("BIG.BIN")));
    call.receiver().process().terminate();
    int recv = call.receiver().finish(30000);
    Signal(call.sender(), SIGCONT);
    int send = call.sender().finish(60000);
    EXPECT_EQ(recv, 1) << call.receiver().output().toStdString();
    EXPECT_EQ(send, 1) << call.sender().output().toStdString();
    EXPECT_TRUE(call.receiver().output().contains(kReceiveInterrupted));
    EXPECT_TRUE(call.sender().output().contains(kSendInterrupted));
    ExpectOnlyKeptPartial(call.receiver());
}

TEST(PeerGone, ReceiverSilentMidFileUntilTheUserStopsTheSender) {
    Call call(BigFile());
    HoldLines(call);
    ASSERT_TRUE(call.answer());
    call.dial();
    ASSERT_TRUE(call.receiver().waitForOutput(kBigShown, 30000));
    Signal(call.receiver(), SIGSTOP);
    EXPECT_FALSE(call.sender().process().waitForFinished(5000));
    call.sender().process().terminate();
    int send = call.sender().finish(30000);
    Signal(call.receiver(), SIGCONT);
    int recv = call.receiver().finish(60000);
    EXPECT_EQ(send, 1) << call.sender().output().toStdString();
    EXPECT_EQ(recv, 1) << call.receiver().output().toStdString();
    EXPECT_TRUE(call.sender().output().contains(kSendInterrupted));
    EXPECT_TRUE(call.receiver().output().contains(kReceiveInterrupted));
    ExpectOnlyKeptPartial(call.receiver());
}

// A caller that shakes hands and then says nothing: the receiver waits for the announcement
// until stopped, then ends interrupted (the stop is the user's own, so no error box) and takes
// the next call.
TEST(PeerGone, CallerSilentBeforeTheAnnouncement) {
    Copy receiver;
    receiver.receive();
    ASSERT_TRUE(receiver.waitForOutput(kWaitingForCall));
    {
        ScriptedSender silent;
        ASSERT_TRUE(silent.call(receiver.port()));
        ASSERT_TRUE(silent.handshake());
        EXPECT_FALSE(receiver.process().waitForFinished(3000));
        receiver.process().terminate();
        EXPECT_EQ(receiver.finish(30000), 1) << receiver.output().toStdString();
    }
    EXPECT_FALSE(receiver.output().contains(QStringLiteral("受信エラー")))
        << receiver.output().toStdString();
    EXPECT_TRUE(receiver.output().contains(kReceiveInterrupted));
    ExpectNoTemporary(receiver);
}

}  // namespace
}  // namespace wp::testing
