// The user's stop at every phase of a call, on both sides, against a modem and a peer played
// by the test on a pty: after the stop the line carries nothing but the hang-up.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "core/cp932.h"
#include "core/message.h"
#include "core/send_list.h"
#include "line/handshake.h"
#include "line/line_ui.h"
#include "line/modem_control.h"
#include "line_fixture.h"
#include "scripted_modem.h"
#include "transfer/jobs.h"
#include "zmodem/encoder.h"

namespace wp::testing {
namespace {

// Calls StopCall once cond holds, after the program's output so far has reached the modem, and
// remembers how much of the wire came before the stop.
class Stopper : public EventPump {
  public:
    Stopper(ScriptedModem& modem, std::function<bool()> cond) : modem_(modem), cond_(cond) {
        SetPump(this);
    }
    ~Stopper() override { SetPump(&modem_); }
    void processEvents() override {
        modem_.processEvents();
        if (stopped || !cond_() || comLine().OutCount() != 0) return;
        stopped = true;
        mark = modem_.settledWire().size();
        StopCall();
    }
    bool stopped = false;
    qsizetype mark = 0;

  private:
    ScriptedModem& modem_;
    std::function<bool()> cond_;
};

QByteArray HangUpLines() {
    return "OFFLINE/\r@\r\n" + Sjis(u"@通信回線を切断します。") + "\r\n@\r+++ATH\r\n";
}
// What the modem is told when a call attempt is given up: without carrier any character ends
// a dial and ATH follows; with carrier the escape comes first.
const QByteArray kReleaseIdle = "\rATH\r\n";
const QByteArray kReleaseOnLine = "+++ATH\r\n";

class Stops : public LineOnPty {
  public:  // the phase tables read the fixture
    void SetUp() override {
        LineOnPty::SetUp();
        comLine().SetOpened(false);
        speed = 9600;
        flowControl = 0;
        recvDir = Sjis(dir.path() + QLatin1Char('/'));
        modem.on("ATZ", "\r\nOK\r\n");
        WriteFile("A.TXT", QByteArray(700, 'a'));
        ASSERT_EQ(list.AddSendFile(dir.path() + QStringLiteral("/A.TXT")),
                  SendList::AddResult::Added);
    }
    void WriteFile(const char* name, const QByteArray& data) {
        QFile f(dir.path() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    bool seen(const QByteArray& command) {
        for (const QByteArray& c : modem.commands)
            if (c.startsWith(command)) return true;
        return false;
    }
    // Runs the job with a stop when cond holds; what went on the wire after the stop.
    QByteArray runStopped(bool sending, std::function<bool()> cond) {
        Stopper stopper(modem, cond);
        if (sending) {
            callMode = 1;
            dialNumber = "123";
            SendJob(list);
        } else {
            callMode = 2;
            WaitJob();
        }
        EXPECT_TRUE(stopper.stopped);
        return modem.settledWire().mid(stopper.mark);
    }

    QTemporaryDir dir;
    SendList list;
    RecordingMessageSink messages;
    ScriptedModem modem{pty, pump};
};

struct Phase {
    const char* name;
    // Modem replies (command prefix, reply) on top of the fixture's.
    std::vector<std::pair<QByteArray, QByteArray>> replies;
    std::function<bool(Stops&)> stopWhen;
    QByteArray after;  // what the wire must carry after the stop
    JobOutcome outcome;
};

std::vector<Phase> SenderPhases() {
    const QByteArray host = "\r\nCONNECT 9600\r\n\r\n" + programTag + "/HOST:\r\n";
    const QByteArray zrqinit =
        "**\x18"
        "B00";
    return {
        {"dialling",
         {{"ATD", ""}},
         [](Stops& t) { return t.seen("ATD"); },
         kReleaseIdle,
         JobOutcome::NotConnected},
        {"handshake",
         {{"ATD", "\r\nCONNECT 9600\r\n"}},
         [](Stops& t) { return t.modem.wire.contains(programTag + "/CLIENT:\r"); },
         kReleaseOnLine,
         JobOutcome::NotConnected},
        // The peer's tag line arrives without its end: the rest of the line is awaited.
        {"handshake, rest of the tag line",
         {{"ATD", "\r\nCONNECT 9600\r\n\r\nWIREPOST/HOST:"}},
         [](Stops&) { return txtTerm.endsWith("/HOST:") && readPos == txtTerm.size() + 1; },
         kReleaseOnLine,
         JobOutcome::NotConnected},
        {"waiting for READY/",
         {{"ATD", host}},
         [](Stops& t) { return t.seen("BYTES:"); },
         HangUpLines(),
         JobOutcome::Interrupted},
        {"waiting for GO!",
         {{"ATD", host}, {"BYTES:", "READY/\r"}},
         [](Stops& t) { return t.seen("Size:"); },
         HangUpLines(),
         JobOutcome::Interrupted},
        {"moving the file",
         {{"ATD", host}, {"BYTES:", "READY/\r"}, {"Size:", "GO!\r"}},
         [zrqinit](Stops& t) { return t.modem.wire.contains(zrqinit); },
         zmodem::Encoder::AbortSequence() + HangUpLines(),
         JobOutcome::Interrupted},
    };
}

std::vector<Phase> ReceiverPhases() {
    const QByteArray answered = "\r\nCONNECT 9600\r\n\r\n" + programTag + "/CLIENT:\r\n";
    const QByteArray zrinit =
        "**\x18"
        "B01";
    // The receiver sits in a wait once what the peer sent has been routed and consumed.
    auto waitingAfter = [](QByteArray last) {
        return [last](Stops& t) {
            return connected == 1 && t.modem.wire.contains(Sjis(u"接続しました")) &&
                   txtTerm.contains(last) && cmdBuf.isEmpty() && readPos > txtTerm.size();
        };
    };
    return {
        {"waiting for the call",
         {},
         [n = 0](Stops& t) mutable { return t.seen("ATZ") && ++n > 40; },
         kReleaseIdle,
         JobOutcome::NotConnected},
        {"handshake",
         {{"ATZ", "\r\nOK\r\n\r\nRING\r\n"}, {"ATA", "\r\nCONNECT 9600\r\n"}},
         [](Stops& t) {
             return t.modem.wire.contains(
                 programTag + "/HOST:" + ReceiverOfferText(comLine().OwnReceiveOffer()) + "\r");
         },
         kReleaseOnLine,
         JobOutcome::NotConnected},
        {"waiting for FILES:",
         {{"ATZ", "\r\nOK\r\n\r\nRING\r\n"}, {"ATA", answered}},
         waitingAfter(programTag + "/CLIENT:"),
         HangUpLines(),
         JobOutcome::Interrupted},
        {"waiting for BYTES:",
         {{"ATZ", "\r\nOK\r\n\r\nRING\r\n"}, {"ATA", answered + "FILES:1\r"}},
         waitingAfter("FILES:1\r\n"),
         HangUpLines(),
         JobOutcome::Interrupted},
        {"waiting for UPLOAD/",
         {{"ATZ", "\r\nOK\r\n\r\nRING\r\n"}, {"ATA", answered + "FILES:1\rBYTES:1\r"}},
         [](Stops& t) { return t.seen("READY/"); },
         HangUpLines(),
         JobOutcome::Interrupted},
        {"waiting for File:",
         {{"ATZ", "\r\nOK\r\n\r\nRING\r\n"},
          {"ATA", answered + "FILES:1\rBYTES:1\r"},
          {"READY/", "UPLOAD/\r"}},
         waitingAfter("UPLOAD/\r\n"),
         HangUpLines(),
         JobOutcome::Interrupted},
        {"waiting for Size:",
         {{"ATZ", "\r\nOK\r\n\r\nRING\r\n"},
          {"ATA", answered + "FILES:1\rBYTES:1\r"},
          {"READY/", "UPLOAD/\rFile:A.TXT\r"}},
         waitingAfter("File:A.TXT\r\n"),
         HangUpLines(),
         JobOutcome::Interrupted},
        {"moving the file",
         {{"ATZ", "\r\nOK\r\n\r\nRING\r\n"},
          {"ATA", answered + "FILES:1\rBYTES:1\r"},
          {"READY/", "UPLOAD/\rFile:A.TXT\rSize:1KB\r"}},
         [zrinit](Stops& t) { return t.modem.wire.contains(zrinit); },
         zmodem::Encoder::AbortSequence() + HangUpLines(),
         JobOutcome::Interrupted},
    };
}

// Each phase on a line of its own (a fresh pty pair), as a call on a fresh modem.
class SenderStop : public Stops, public ::testing::WithParamInterface<size_t> {};
class ReceiverStop : public Stops, public ::testing::WithParamInterface<size_t> {};

TEST_P(SenderStop, SaysNothingButTheHangUpAfterAStop) {
    const Phase p = SenderPhases()[GetParam()];
    SCOPED_TRACE(p.name);
    for (const auto& [prefix, reply] : p.replies) modem.on(prefix, reply);
    QByteArray after = runStopped(true, [&] { return p.stopWhen(*this); });
    EXPECT_EQ(after, p.after) << after.toStdString();
    EXPECT_EQ(LastJobOutcome(), p.outcome) << messages.texts().join(u'|').toStdString();
    // A stop is the user's own doing, not a line error.
    EXPECT_FALSE(messages.texts().join(u'|').contains(u"エラー"))
        << messages.texts().join(u'|').toStdString();
    EXPECT_FALSE(comLine().Opened());
}
INSTANTIATE_TEST_SUITE_P(Phases, SenderStop, ::testing::Range<size_t>(0, SenderPhases().size()));

TEST_P(ReceiverStop, SaysNothingButTheHangUpAfterAStop) {
    const Phase p = ReceiverPhases()[GetParam()];
    SCOPED_TRACE(p.name);
    for (const auto& [prefix, reply] : p.replies) modem.on(prefix, reply);
    QByteArray after = runStopped(false, [&] { return p.stopWhen(*this); });
    EXPECT_EQ(after, p.after) << after.toStdString();
    EXPECT_EQ(LastJobOutcome(), p.outcome) << messages.texts().join(u'|').toStdString();
    EXPECT_FALSE(messages.texts().join(u'|').contains(u"エラー"))
        << messages.texts().join(u'|').toStdString();
    // No name line for a file that was never announced.
    EXPECT_FALSE(txtMes.contains("/0KB")) << txtMes.toStdString();
    EXPECT_FALSE(comLine().Opened());
}
INSTANTIATE_TEST_SUITE_P(Phases, ReceiverStop,
                         ::testing::Range<size_t>(0, ReceiverPhases().size()));

}  // namespace
}  // namespace wp::testing
