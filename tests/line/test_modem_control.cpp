/*
 * Runs Connect, HangUp, WaitLine and SetupPort against a scripted modem at the far end of a pty. A
 * test sets shared settings such as callMode and dialNumber, scripts the modem's reply to a
 * command, and makes the call. It then checks the bytes on the wire, the messages and dial
 * captions shown, and the state left in connected, sessionOn and abortFlag. Waits are driven by an
 * event pump, so some tests wrap the modem in a pump of their own to make something happen in
 * mid-wait. Time limits are measured with NowMs.
 */
#include <gtest/gtest.h>
#include <termios.h>

#include "core/cp932.h"
#include "core/message.h"
#include "line/handshake.h"
#include "line/line_ui.h"
#include "line/modem_control.h"
#include "line_fixture.h"
#include "scripted_modem.h"
#include "transfer/conversation.h"

namespace wp::testing {
namespace {

// Keeps what the line code asks of the window, in call order, so that a test can look at it after
// Connect or HangUp has returned.
class RecordingUi : public LineUi {
  public:
    // Caption and text are joined with '|' so that one string comparison covers both.
    void showWaitDial(const QString& caption, const QString& text) override {
        waitDial << caption + QLatin1Char('|') + text;
    }
    void setDisconnectEnabled(bool enabled) override { disconnect << enabled; }
    void minimizeComm() override { ++minimized; }
    QStringList waitDial;
    QList<bool> disconnect;
    int minimized = 0;
};

class ModemControl : public LineOnPty {
  protected:
    // The port is closed again after the base set-up, so a test starts with the line down; those
    // that need an open port without a call open it themselves. The modem answers ATZ with OK
    // unless a test scripts another reply.
    void SetUp() override {
        LineOnPty::SetUp();
        comLine().SetOpened(false);
        SetLineUi(&ui);
        speed = 9600;
        flowControl = 0;
        modem.on("ATZ", "\r\nOK\r\n");
    }
    // The pointer to ui is withdrawn first, because ui is a member of this fixture and must not be
    // reachable once the fixture is destroyed.
    void TearDown() override {
        SetLineUi(nullptr);
        LineOnPty::TearDown();
    }
    // The speed and parity the program's end of the pty runs at.
    termios programEndSettings() {
        // Terminal settings belong to the device, not to a descriptor, so a second open sees what
        // the port has set. O_NOCTTY keeps the pty from becoming the test's controlling terminal,
        // and O_NONBLOCK keeps the open from waiting for a carrier.
        int fd = ::open(pty.programEnd().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // Zeroed so that a failed open or tcgetattr returns a defined value, which then fails the
        // speed comparison.
        termios t{};
        tcgetattr(fd, &t);
        ::close(fd);
        return t;
    }
    // The peer's tag with a line end on both sides, so that it stands on a line of its own
    // whatever came before it.
    QByteArray peerTag(const char* role) { return "\r\n" + programTag + role + "\r\n"; }

    RecordingMessageSink messages;
    RecordingUi ui;
    // The modem is itself an EventPump around the fixture's pump; the Presser and Unplugger tests
    // below wrap it in turn and put it back when they are done.
    ScriptedModem modem{pty, pump};
};

// 14400 and 28800 have no standard termios constant and run at the next higher one, 19200 and
// 38400. A speed that is no known rate, 12345, is refused with a message; its B0 only fills the
// field and is not compared.
TEST_F(ModemControl, SpeedsThatATtyCannotRunFallBack) {
    struct Case {
        Integer speed;
        speed_t runs;
        bool refused;
    } cases[] = {
        {14400, B19200, false}, {28800, B38400, false}, {9600, B9600, false}, {12345, B0, true}};
    for (const Case& c : cases) {
        messages.messages.clear();
        speed = c.speed;
        SetupPort();
        if (c.refused) {
            EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("通信条件に誤りがあります")});
            continue;
        }
        ASSERT_TRUE(comLine().SetOpened(true));
        // cfgetospeed wants an address, and the cast to a const reference gives the returned
        // struct one; the temporary lives until the whole expression is done.
        EXPECT_EQ(cfgetospeed(&(const termios&)programEndSettings()), c.runs) << c.speed;
        EXPECT_TRUE(messages.messages.empty());
        comLine().SetOpened(false);
    }
}

// The settings are zero-based list positions: port index 1 is port 2, parity index 2 is "e", data
// bits index 1 is 8 and stop bits index 0 is 1. The 9600 comes from SetUp.
TEST_F(ModemControl, SettingsIndexesGiveThePortAndTheLineFormat) {
    portIndex = 1;
    parityIndex = 2;
    dataBitsIndex = 1;
    stopBitsIndex = 0;
    SetupPort();
    EXPECT_EQ(comLine().PortNumber(), 2);
    EXPECT_EQ(comLine().LineSettings(), QByteArray("9600,e,8,1"));
    EXPECT_TRUE(messages.messages.empty());
}

// The command drops the blanks around prefix and number: " 0, " and " 03-1234-5678 " become "0,"
// and "03-1234-5678" behind "ATDT". The caption keeps the number as it was entered, blanks
// included. NO CARRIER is there just to end the attempt.
TEST_F(ModemControl, DialCommandJoinsLetterPrefixAndNumber) {
    callMode = 1;
    dialType = 1;
    outsidePrefix = " 0, ";
    dialNumber = " 03-1234-5678 ";
    modem.on("ATD", "\r\nNO CARRIER\r\n");
    EXPECT_EQ(Connect(), True);
    ASSERT_GE(modem.commands.size(), 2);
    EXPECT_EQ(modem.commands[0], QByteArray("ATZ"));
    EXPECT_EQ(modem.commands[1], QByteArray("ATDT0,03-1234-5678"));
    EXPECT_TRUE(ui.waitDial.contains(
        QStringLiteral("送信呼出|受信側へダイヤルしています( 03-1234-5678 )")));
}

// Both words come in one reply with CONNECT first, so taking the first match would report a
// connection.
TEST_F(ModemControl, BusyWinsOverConnectAndTheModemIsHungUp) {
    callMode = 1;
    dialNumber = "123";
    modem.on("ATD", "\r\nCONNECT 9600\r\nBUSY\r\n");
    EXPECT_EQ(Connect(), True);
    EXPECT_TRUE(
        messages.texts().contains(QStringLiteral("相手の回線が使用中のため接続できません")));
    EXPECT_EQ(connected, 0);
    EXPECT_TRUE(modem.settledWire().endsWith("ATH\r\n"));
    EXPECT_FALSE(comLine().Opened());
}

// The message names the device; silence and an answer without "OK" are told apart.
TEST_F(ModemControl, AModemThatNeverSaysOkCostsSixtySecondsAndIsNamed) {
    struct Case {
        QByteArray reply;
        QString reason;
    } cases[] = {
        {"\r\nERROR\r\n", QStringLiteral(" のモデムが ATZ に OK を返しませんでした")},
        {"", QStringLiteral(" のモデムが応答しませんでした")},
    };
    // Set once for both cases, which relies on a failed Connect leaving callMode as it was. HangUp
    // sets it to 0, so the loops that hang up set it again each time.
    callMode = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        messages.messages.clear();
        modem.on("ATZ", c.reply);
        qint64 start = NowMs();
        EXPECT_EQ(Connect(), True);
        EXPECT_GT(NowMs() - start, 60000);
        EXPECT_EQ(messages.texts(),
                  QStringList{QStringLiteral("モデムの初期化に失敗しました\r\n理由: ") +
                              pty.programEnd() + c.reason});
        // Dialling must not begin before the modem has said OK, so no wait caption may have
        // appeared.
        EXPECT_TRUE(ui.waitDial.isEmpty());
    }
}

// The modem stays silent after ATZ, so without the disconnect Connect would wait its full sixty
// seconds.
TEST_F(ModemControl, TheDisconnectButtonStopsTheWaitForOk) {
    modem.on("ATZ", "");
    callMode = 1;
    struct Presser : EventPump {
        EventPump& inner;
        int passes = 0;
        explicit Presser(EventPump& i) : inner(i) { SetPump(this); }
        ~Presser() override { SetPump(&inner); }
        void processEvents() override {
            inner.processEvents();
            // HangUp runs from inside Connect's own wait, as a button click handled by the event
            // loop would. The == makes it a single press.
            if (++passes == 20) HangUp();
        }
    } presser(modem);
    qint64 start = NowMs();
    EXPECT_EQ(Connect(), True);
    EXPECT_LT(NowMs() - start, 10000);
}

TEST_F(ModemControl, ConnectAndHangUpAsTheCaller) {
    callMode = 1;
    dialNumber = "123";
    modem.on("ATD", "\r\nCONNECT 9600\r\n" + peerTag("/HOST:extra"));
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(sessionOn, 1);
    EXPECT_TRUE(modem.settledWire().contains(programTag + "/CLIENT:\r"));
    EXPECT_TRUE(modem.wire.contains("@\r\n" + Sjis(u"@接続しました。") + "\r"));
    EXPECT_EQ(Connect(), 1);  // already connected: nothing done

    // Marks the end of the connection traffic, so that only what HangUp sends is compared.
    qsizetype before = modem.wire.size();
    HangUp();
    QByteArray sent = modem.settledWire().mid(before);
    // The farewell lines must go out before "+++", since after that escape the modem takes what
    // follows as commands and the peer would not get them.
    EXPECT_TRUE(sent.startsWith("OFFLINE/\r@\r\n" + Sjis(u"@通信回線を切断します。") + "\r\n@\r"));
    EXPECT_TRUE(sent.endsWith("+++ATH\r\n"));
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(sessionOn, 0);
    EXPECT_EQ(callMode, 0);
    EXPECT_EQ(abortFlag, True);
    EXPECT_FALSE(comLine().Opened());
}

// The carrier is lost through the modem's words in the received data, and the leading line end
// makes them begin a line. WaitLine then returns empty, reports the cut and leaves the line hung
// up.
TEST_F(ModemControl, ALostCarrierEndsTheWaitForALineAndHangsUp) {
    callMode = 1;
    dialNumber = "123";
    modem.on("ATD", "\r\nCONNECT 9600\r\n" + peerTag("/HOST:"));
    ASSERT_EQ(Connect(), 0);
    ASSERT_TRUE(comLine().Carrier());
    pty.write("\r\nNO CARRIER\r\n");
    EXPECT_EQ(WaitLine("READY/"), QByteArray());
    EXPECT_TRUE(messages.texts().contains(QStringLiteral("回線が突然切断されました")));
    EXPECT_EQ(connected, 0);
    EXPECT_FALSE(comLine().Opened());
}

// Only a "NO CARRIER" that begins a line is the modem's, also when a read ends inside or
// right after it.
TEST_F(ModemControl, TheModemsWordsInsideALineDoNotDropTheCarrier) {
    // Each entry in reads is delivered separately, so the search must remember across reads both a
    // half-received "NO CARRIER" and whether it began a line. "File:X" then "NO CARRIER.TXT" keeps
    // the carrier, while "data\r\n" then "NO CARRIER" drops it.
    struct Case {
        const char* name;
        QList<QByteArray> reads;
        bool carrier;
    } cases[] = {
        {"in one read", {"@they said NO CARRIER here\r"}, true},
        {"a read ends right after it", {"File:XNO CARRIER", ".TXT\r"}, true},
        {"a read ends inside it", {"File:XNO CAR", "RIER.TXT\r"}, true},
        {"a read ends right before it", {"File:X", "NO CARRIER.TXT\r"}, true},
        {"the modem's, a read ends before it", {"data\r\n", "NO CARRIER\r\n"}, false},
        {"the modem's, a read ends inside it", {"data\r\nNO CA", "RRIER\r\n"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callMode = 1;
        dialNumber = "123";
        modem.on("ATD", "\r\nCONNECT 9600\r\n" + peerTag("/HOST:"));
        ASSERT_EQ(Connect(), 0);
        for (const QByteArray& read : c.reads) deliver(read);
        EXPECT_EQ(comLine().Carrier(), c.carrier);
        // Ends the call also where the carrier is already gone, so that the next case can connect
        // afresh.
        HangUp();
    }
}

// RING comes in the same reply as OK, and the caller's tag directly behind CONNECT. Neither may be
// lost because it arrived before the code began to wait for it.
TEST_F(ModemControl, AnswerAfterARingWithThePeerTagArrivingFirst) {
    callMode = 2;
    modem.on("ATZ", "\r\nOK\r\n\r\nRING\r\n");
    modem.on("ATA", "\r\nCONNECT 9600\r\n" + peerTag("/CLIENT:"));
    EXPECT_EQ(Connect(), 0);
    EXPECT_TRUE(
        ui.waitDial.contains(QStringLiteral("受信待機|送信側からのダイヤルを待っています")));
    // The tag line carries what this side's receiver offers, for the caller's first file.
    EXPECT_TRUE(modem.settledWire().contains(
        programTag + "/HOST:" + ReceiverOfferText(comLine().OwnReceiveOffer()) + "\r"));
    HangUp();
}

// What the answerer puts after the colon of its tag line: the caller takes an offer to
// pipeline only in exactly the form the answerer writes; anything else is accepted as before
// and leaves the first file waiting for "GO!".
TEST_F(ModemControl, TheCallerTakesTheReceiversOfferFromItsTagLine) {
    // The accepted form is "ZRINIT:" in capitals and exactly eight hex digits of either case, with
    // nothing after them. The flag that decides is 0x2000: it is set in e023 and 2023 but clear in
    // c023. Refused texts still connect; they only leave PeerTakesFileAhead false.
    const struct Case {
        const char* rest;
        bool taken;
    } cases[] = {
        {"", false},
        {"extra", false},
        {"ZRINIT:0000e023", true},
        {"ZRINIT:0000E023", true},
        {"ZRINIT:00002023", true},
        {"ZRINIT:0000c023", false},  // no offer to pipeline among the flags
        {"ZRINIT:0000e02", false},
        {"ZRINIT:0000e0230", false},
        {"ZRINIT:0000e02g", false},
        {"ZRINIT:0000e023 ", false},
        {"zrinit:0000e023", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        callMode = 1;
        dialNumber = "123";
        modem.on("ATD", "\r\nCONNECT 9600\r\n\r\n" + programTag + "/HOST:" + c.rest + "\r\n");
        ASSERT_EQ(Connect(), 0);
        EXPECT_EQ(comLine().PeerTakesFileAhead(), c.taken);
        HangUp();
    }
}

// What the answerer writes is what the caller reads back, on a line with and without XON/XOFF.
TEST(ReceiverOffer, TheTextGivesBackTheOffer) {
    for (const bool xonXoff : {true, false}) {
        SCOPED_TRACE(xonXoff);
        const zmodem::PipelineOffer offer = zmodem::FileTransfer::ReceiveOffer({xonXoff});
        // Uses the writing and the reading half together, so a change of the text form in only one
        // of them fails here.
        EXPECT_EQ(ReceiverOfferFromText(ReceiverOfferText(offer)), offer);
    }
}

// The port goes away while the receiver waits for a call (a device unplugged, the modem
// program ended): the wait ends with the reason instead of lasting for ever.
TEST_F(ModemControl, APortThatGoesAwayEndsTheWaitForACall) {
    // The default ATZ reply holds no RING, so Connect is still waiting for a call when the pty
    // stops.
    callMode = 2;
    struct Unplugger : EventPump {
        EventPump& inner;
        PtyPair& pty;
        int passes = 0;
        Unplugger(EventPump& i, PtyPair& p) : inner(i), pty(p) { SetPump(this); }
        ~Unplugger() override { SetPump(&inner); }
        void processEvents() override {
            inner.processEvents();
            if (++passes == 50) pty.stop();
            // A last resort that lets a wait which misses the lost port end as a failed test
            // instead of hanging the run.
            if (passes == 20000) abortFlag = True;  // far longer than it may take
        }
    } unplugger(modem, pty);
    const qint64 start = NowMs();
    EXPECT_EQ(Connect(), True);
    EXPECT_LT(NowMs() - start, 30000);
    // Shows that the wait lasted until the port was taken away and did not end earlier for another
    // reason.
    EXPECT_GE(unplugger.passes, 50);
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("通信ポートが使えなくなりました")});
    EXPECT_EQ(connected, 0);
}

// The modem connects, but a login prompt comes where the tag line is due. The carrier stays up, so
// the message must name the missing tag and not a cut line.
TEST_F(ModemControl, APeerThatIsNotThisProgramIsRefused) {
    callMode = 1;
    dialNumber = "123";
    modem.on("ATD", "\r\nCONNECT 9600\r\nlogin: ");
    EXPECT_EQ(Connect(), True);
    EXPECT_EQ(messages.texts(),
              QStringList{QStringLiteral("中断しました\r\n理由: 相手から ") +
                          QString::fromLatin1(programTag) +
                          QStringLiteral("/HOST: が届きません (相手は WirePost ではありません)")});
    EXPECT_EQ(connected, 0);
}

// With no call there is nobody to say goodbye to: nothing is sent and the port stays open.
// abortFlag must stay False too, because a set flag ends every later wait at once.
TEST_F(ModemControl, HangUpWhileNotConnectedTouchesNothing) {
    ASSERT_TRUE(comLine().SetOpened(true));
    HangUp();
    // Gives stray bytes time to reach the modem before the wire is checked for silence.
    for (int i = 0; i < 10; ++i) ProcessEvents();
    EXPECT_TRUE(modem.settledWire().isEmpty());
    EXPECT_TRUE(comLine().Opened());
    EXPECT_EQ(abortFlag, False);
}

// The modem's word after the dial ends the wait at once; the modem is told to hang up.
TEST_F(ModemControl, ResultWordsEndTheWaitForTheCallAtOnce) {
    struct Case {
        QByteArray reply;
        QString message;
    } cases[] = {
        {"\r\nNO CARRIER\r\n", QStringLiteral("相手のモデムと接続できませんでした")},
        {"\r\nNO ANSWER\r\n", QStringLiteral("相手が応答しません")},
        {"\r\nNO DIALTONE\r\n",
         QStringLiteral("ダイヤルトーンがありません。電話回線を確かめて下さい")},
        {"\r\nERROR\r\n", QStringLiteral("モデムがコマンドを受け付けませんでした")},
        {"\r\nBUSY\r\n", QStringLiteral("相手の回線が使用中のため接続できません")},
        // Connected and dropped at once: the drop wins.
        {"\r\nCONNECT 9600\r\n\r\nNO CARRIER\r\n",
         QStringLiteral("相手のモデムと接続できませんでした")},
    };
    callMode = 1;
    dialNumber = "123";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        messages.messages.clear();
        modem.on("ATD", c.reply);
        qint64 start = NowMs();
        EXPECT_EQ(Connect(), True);
        // Well under the sixty seconds that an unanswered wait may take, so passing means the word
        // itself ended it.
        EXPECT_LT(NowMs() - start, 10000);
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        EXPECT_TRUE(modem.settledWire().endsWith("ATH\r\n"));
        EXPECT_EQ(connected, 0);
    }
}

TEST_F(ModemControl, TheAnsweringModemsNoCarrierEndsTheWaitForConnect) {
    // The answering side: the ring is taken with ATA, and the modem's refusal comes in place of
    // CONNECT.
    callMode = 2;
    modem.on("ATZ", "\r\nOK\r\n\r\nRING\r\n");
    modem.on("ATA", "\r\nNO CARRIER\r\n");
    qint64 start = NowMs();
    EXPECT_EQ(Connect(), True);
    EXPECT_LT(NowMs() - start, 10000);
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("相手のモデムと接続できませんでした")});
}

// The other side hangs up instead of sending its tag line: the handshake ends with the cut,
// not after its 60 s.
TEST_F(ModemControl, TheHandshakeEndsWhenTheCarrierGoes) {
    struct Case {
        Integer mode;
        QByteArray ownTag;
    } cases[] = {{1, programTag + "/CLIENT:"}, {2, programTag + "/HOST:"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        messages.messages.clear();
        callMode = c.mode;
        dialNumber = "123";
        modem.on("ATZ", c.mode == 1 ? "\r\nOK\r\n" : "\r\nOK\r\n\r\nRING\r\n");
        modem.on(c.mode == 1 ? "ATD" : "ATA", "\r\nCONNECT 9600\r\n");
        // The reply hangs on this side's own tag, so the carrier drops after CONNECT and after the
        // tag has gone out, just while the peer's tag is awaited. Mode 1 sends /CLIENT: after ATD,
        // mode 2 sends /HOST: after ATA.
        modem.on(c.ownTag, "\r\nNO CARRIER\r\n");
        qint64 start = NowMs();
        EXPECT_EQ(Connect(), True);
        EXPECT_LT(NowMs() - start, 10000);
        EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("回線が突然切断されました")});
        EXPECT_EQ(connected, 0);
    }
}

// The user disconnects while WaitLine gives a dropped carrier its second: that is the user's
// hang-up, not a cut line.
TEST_F(ModemControl, ADisconnectDuringTheCarrierGraceIsNotACut) {
    callMode = 1;
    dialNumber = "123";
    modem.on("ATD", "\r\nCONNECT 9600\r\n" + peerTag("/HOST:"));
    ASSERT_EQ(Connect(), 0);
    struct Presser : EventPump {
        EventPump& inner;
        int offPasses = 0;
        explicit Presser(EventPump& i) : inner(i) { SetPump(this); }
        ~Presser() override { SetPump(&inner); }
        void processEvents() override {
            inner.processEvents();
            // Counts only passes with the call still up and the carrier gone, so the fifth one
            // falls inside the grace period, before WaitLine has declared the line cut.
            if (connected == 1 && !comLine().Carrier() && ++offPasses == 5) HangUp();
        }
    } presser(modem);
    pty.write("\r\nNO CARRIER\r\n");
    EXPECT_EQ(WaitLine("READY/"), QByteArray());
    EXPECT_GE(presser.offPasses, 5);  // the disconnect came inside the grace
    EXPECT_FALSE(messages.texts().contains(QStringLiteral("回線が突然切断されました")));
    EXPECT_EQ(connected, 0);
}

// Local lines of one call are shown by its hang-up; lines queued after it never open the next.
TEST_F(ModemControl, LocalLinesStayWithTheirCall) {
    callMode = 1;
    dialNumber = "123";
    modem.on("ATD", "\r\nCONNECT 9600\r\n" + peerTag("/HOST:"));
    ASSERT_EQ(Connect(), 0);
    // Queued but not yet shown; HangUp has to move it to txtMes before the call is over.
    localMsg += "@LAST FILE\r\n";
    HangUp();
    EXPECT_TRUE(txtMes.contains("LAST FILE\r\n"));
    localMsg += "@AFTER THE CALL\r\n";
    callMode = 1;
    ASSERT_EQ(Connect(), 0);
    // A line from the new peer makes the second call show its messages, so the absence of the
    // stale line below means that it was dropped and not merely still queued.
    deliver("@peer\r");
    EXPECT_TRUE(txtMes.contains("peer"));
    EXPECT_FALSE(txtMes.contains("AFTER THE CALL"));
    HangUp();
}

// The argument is in milliseconds: 3725 s is 1 hour, 2 minutes and 5 seconds, each padded to two
// digits.
TEST(ElapsedCaption, FormatsHoursMinutesSeconds) {
    EXPECT_EQ(ElapsedCaption(3725 * 1000), QStringLiteral("(経過時間 01:02:05)"));
    EXPECT_EQ(ElapsedCaption(0), QStringLiteral("(経過時間 00:00:00)"));
}

}  // namespace
}  // namespace wp::testing
