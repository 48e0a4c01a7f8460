// The caller's side of a receiver whose key NETBOOK.DAT does not pin, through Connect: the
// question gets the fingerprint the receiver presented; trusting it writes it into NETBOOK.DAT
// and the number is dialled again, and this time the call is made; not trusting it ends the
// call with nothing sent and the receiver never rung.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "../netmodem/line_rig.h"
#include "core/cp932.h"
#include "core/message.h"
#include "core/wait_clock.h"
#include "line/line_events.h"
#include "line/line_primitives.h"
#include "line/line_ui.h"
#include "line/modem_control.h"
#include "line/netmodem/own_key.h"
#include "line/netmodem/phone_book.h"
#include "line/port_table.h"
#include "line/receiver_key.h"
#include "line/serial_comm.h"

namespace wp::testing {
namespace {

// Plays both ends of the call in one process: the receiver is a ModemLine with a directory of its
// own, the caller is comLine() driven by Connect. progDir points into the caller's directory,
// where the phone book is written.
class ReceiverKey : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetGlobals();
        ResetLineText();
        savedProgDir_ = progDir;
        progDir = Sjis(dir.path() + QLatin1Char('/'));
        comLine().SetBackendForTesting(nullptr);
        InstallLineEventHandler();
        speed = 9600;
        flowControl = 0;
        KeyProblem problem;
        // The caller's key must exist before the receiver is set up, because its fingerprint is
        // the one entry in the receiver's CALLERS.DAT; with nobody listed there, no call would be
        // taken.
        const auto own = LoadOrMakeKey(dir.path(), &problem);
        ASSERT_TRUE(own);
        QFile callers(receiverKeys.filePath(QStringLiteral("CALLERS.DAT")));
        ASSERT_TRUE(callers.open(QIODevice::WriteOnly));
        callers.write(own->fingerprint.toLatin1() + "\n");
        callers.close();
        receiver =
            std::make_unique<test::ModemLine>(QStringLiteral("net:0,tls"), receiverKeys.path());
        QFile book(path());
        ASSERT_TRUE(book.open(QIODevice::WriteOnly));
        // Written only now because the receiver was opened on port 0 and its real port is known
        // once it listens. The entry gives no fingerprint, which is what makes Connect ask.
        book.write("1001 127.0.0.1:" + QByteArray::number(receiver->modem->listeningPort()) +
                   "  # the receiver\n");
        SetPortOverride(QStringLiteral("net:0,tls"));
        // The receiver's user: answers the ring and shakes hands.
        pump.onPass = [this] {
            // What was received is cleared before each reply, so a later pass does not answer the
            // same RING or CONNECT twice.
            if (receiver->received.contains("RING")) {
                receiver->received.clear();
                receiver->send("ATA\r");
            }
            if (receiver->received.contains("CONNECT")) {
                receiver->received.clear();
                receiver->send("WIREPOST/HOST:\r\n");
            }
        };
    }
    void TearDown() override {
        // The hook uses the receiver, so it goes first; the trust callback holds references to
        // locals of a test body that has already ended.
        pump.onPass = nullptr;
        SetReceiverKeyTrust(nullptr);
        if (connected == 1) HangUp();
        comLine().SetOpened(false);
        comLine().SetBackendForTesting(nullptr);
        SetPortOverride({});
        progDir = savedProgDir_;
        ResetGlobals();
    }
    QString path() const { return dir.filePath(QStringLiteral("NETBOOK.DAT")); }

    // Members are destroyed in reverse order: the receiver goes before the directories it was
    // given, and the clock outlives the pump built on it.
    QTemporaryDir dir, receiverKeys;
    std::unique_ptr<test::ModemLine> receiver;
    RecordingMessageSink messages;
    ManualClock clock;
    SteppingPump pump{clock, kTickMs, 2};

  private:
    QByteArray savedProgDir_;
};

TEST_F(ReceiverKey, TrustingThePresentedKeyPinsItAndDialsAgain) {
    std::vector<ReceiverKeyQuestion> asked;
    SetReceiverKeyTrust([&](const ReceiverKeyQuestion& q) {
        asked.push_back(q);
        EXPECT_EQ(receiver->rings, 0);  // nothing reached the receiver
        return true;
    });
    callMode = 1;
    dialNumber = "1001";
    // One call of Connect covers both dials: the refused first one, the question, and the second
    // with the key pinned.
    EXPECT_EQ(Connect(), 0) << messages.texts().join(u'|').toStdString();
    // Exactly one question: the second dial finds the fingerprint in the book. It also guards the
    // asked[0] reads below.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].presentedFingerprint, receiver->modem->fingerprint());
    EXPECT_TRUE(asked[0].pinnedFingerprint.isEmpty());
    EXPECT_EQ(asked[0].number, QByteArray("1001"));
    EXPECT_TRUE(asked[0].message.contains(QStringLiteral("受信側の指紋: ") +
                                          receiver->modem->fingerprint()));
    // Looked up in the file itself, so the pin is known to be on disk.
    EXPECT_EQ(LookUpEntryInFile(path(), "1001").entry->fingerprint, receiver->modem->fingerprint());
    EXPECT_GE(receiver->rings, 1);
    EXPECT_TRUE(messages.messages.empty()) << messages.texts().join(u'|').toStdString();
}

TEST_F(ReceiverKey, NotTrustingItEndsTheCallAndChangesNothing) {
    QFile book(path());
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    // The whole book is kept, so that any changed byte shows after the refusal.
    const QByteArray before = book.readAll();
    book.close();
    int askedTimes = 0;
    SetReceiverKeyTrust([&](const ReceiverKeyQuestion&) {
        ++askedTimes;
        return false;
    });
    callMode = 1;
    dialNumber = "1001";
    EXPECT_EQ(Connect(), True);
    EXPECT_EQ(askedTimes, 1);
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    EXPECT_EQ(book.readAll(), before);
    EXPECT_EQ(receiver->rings, 0);
    EXPECT_EQ(connected, 0);
}

}  // namespace
}  // namespace wp::testing
