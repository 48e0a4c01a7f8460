#include "line/modem_control.h"

#include <algorithm>

#include "core/cp932.h"
#include "core/message.h"
#include "core/text.h"
#include "core/wait_clock.h"
#include "line/handshake.h"
#include "line/line_primitives.h"
#include "line/line_ui.h"
#include "line/netmodem/phone_book.h"
#include "line/port_table.h"
#include "line/receiver_key.h"
#include "line/serial_comm.h"

namespace wp {

namespace {

DialNumberChooser dialChooser;

// Where Connect stands, so that the disconnect button can stop the wait for the modem's
// "OK" and a failure knows whether the modem must be told to hang up.
enum class ConnectStage { Idle, WaitingForModem, Calling };
ConnectStage stage = ConnectStage::Idle;
bool noWirePostCall = false;

void Warn(const QString& text) {
    ShowMessage(text, MsgIcon::Exclamation);
}

// A message with its cause on a line of its own; the message alone when the cause is unknown.
QString WithReason(const QString& message, const QString& reason) {
    if (reason.isEmpty()) return message;
    return message + QString::fromLatin1(CRLF) + QStringLiteral("理由: ") + reason;
}

// The index-th letter of letters; an index outside them gives no letter (and so a format the
// port refuses, as a damaged settings file should).
QByteArray Letter(const char* letters, int index) {
    int n = static_cast<int>(qstrlen(letters));
    return index >= 0 && index < n ? QByteArray(1, letters[index]) : QByteArray();
}

// What follows "ATD" in the dial command for number.
QByteArray DialText(const QByteArray& number) {
    return Letter("PT", dialType) + TrimBlanks(outsidePrefix) + TrimBlanks(number);
}

// Why the modem did not say "OK" to the initialisation command: silence, or an answer
// without it (nothing at all points at the port or the modem's power, anything else at the
// initialisation string).
QString NoOkReason() {
    const SerialComm& line = comLine();
    const QByteArray since = txtTerm.mid(readPos > 0 ? readPos - 1 : 0);
    const bool answered = std::any_of(since.begin(), since.end(),
                                      [](char c) { return static_cast<unsigned char>(c) > ' '; });
    const bool own = line.backend() && line.backend()->isNetworkModem();
    const QString modem = own ? line.PortDescription() + QStringLiteral(" が")
                              : line.PortDescription() + QStringLiteral(" のモデムが");
    if (!answered) return modem + QStringLiteral("応答しませんでした");
    return modem +
           QStringLiteral(" %1 に OK を返しませんでした").arg(FromCp932(TrimBlanks(initString)));
}

// The modem escape and hang-up command, with the 2 s guard pauses around "+++".
void EscapeAndHangUpModem() {
    Pause(2);
    comLine().OutText("+++");
    Pause(2);
    comLine().OutText("ATH\r\n");
}

// After a cancelled or failed call the modem may still be dialling, ringing the other side
// or holding a connection: hang it up, so the line is not left off hook.
void ReleaseModem() {
    SerialComm& line = comLine();
    if (!line.Opened()) return;
    if (line.Carrier()) {
        EscapeAndHangUpModem();
    } else {
        // Any character ends a dial in progress; then the modem takes the hang-up command.
        line.OutText("\r");
        Pause(1);
        line.OutText("ATH\r\n");
    }
    qint64 start = NowMs();
    while (line.OutCount() != 0 && NowMs() - start < 5000) ProcessEvents();
    line.SetOpened(false);
}

Integer ConnectFailure(bool modemInvolved) {
    Ui().unloadWaitDial();
    Ui().setDisconnectEnabled(false);
    if (modemInvolved) ReleaseModem();
    Ui().minimizeComm();
    connected = 0;
    sessionOn = 0;
    stage = ConnectStage::Idle;
    return True;
}

// What the modem may answer to a dial or an answer command: "CONNECT" (index 0) or a word that
// ends the call attempt. The failure words count as the modem's result lines (at the start of
// a line); when "CONNECT" and a failure have both arrived, the failure wins.
QList<QByteArray> CallResults() {
    return {"CONNECT", "BUSY", "\nNO CARRIER", "\nNO ANSWER", "\nNO DIALTONE", "\nERROR"};
}

QString CallFailure(Integer index) {
    switch (index) {
        case 1:
            return QStringLiteral("相手の回線が使用中のため接続できません");
        case 2:
            return QStringLiteral("相手のモデムと接続できませんでした");
        case 3:
            return QStringLiteral("相手が応答しません");
        case 4:
            return QStringLiteral("ダイヤルトーンがありません。電話回線を確かめて下さい");
        default:
            return QStringLiteral("モデムがコマンドを受け付けませんでした");
    }
}

Integer Dial() {
    Ui().showWaitDial(QStringLiteral("送信呼出"), QStringLiteral("受信側へダイヤルしています(") +
                                                      FromCp932(dialNumber) + QStringLiteral(")"));
    const QByteArray dialled = DialText(dialNumber);
    // A receiver's key that the user trusts after the first dial is written into NETBOOK.DAT,
    // and the number is dialled once more.
    for (int attempt = 0;; ++attempt) {
        if (SendLine("ATD" + dialled) == True) {
            Warn(QStringLiteral("ダイアリングに失敗しました"));
            return True;
        }
        Integer result = WaitForAny(CallResults());
        if (result == True) {
            ShowMessage(QStringLiteral("中断しました"));
            return True;
        }
        if (result == 0) break;
        const LineBackend* backend = comLine().backend();
        const DialRefusal refusal = backend ? backend->lastDialRefusal() : DialRefusal{};
        if (!refusal.presentedFingerprint.isEmpty()) {
            if (attempt == 0 && OfferToTrustReceiver(refusal, PhoneBookPath())) continue;
            return True;
        }
        // The network modem answers a number it cannot call with these words alone: the
        // modem, the phone book or the dial string tells why.
        const bool explained = (result == 4 || result == 5) && backend && backend->isNetworkModem();
        QString reason = refusal.reason;
        if (reason.isEmpty() && explained) reason = NetModemDialProblem(dialled, PhoneBookPath());
        Warn(WithReason(refusal.message.isEmpty() ? CallFailure(result) : refusal.message, reason));
        return True;
    }
    return HandshakeAsCaller();
}

Integer Answer() {
    const LineBackend* backend = comLine().backend();
    // The caller of a network modem dials its address: the user must be able to tell it.
    const QString address = backend ? backend->listeningAddress() : QString();
    if (!address.isEmpty()) localMsg += "@" + Sjis(u"着信を待つアドレス: ") + Sjis(address) + CRLF;
    // Over TLS: this copy's fingerprint, and whom it lets in.
    if (backend)
        for (const QString& note : backend->incomingCallNotes())
            localMsg += "@" + Sjis(note) + CRLF;
    ShowLocalLines();
    Ui().showWaitDial(QStringLiteral("受信待機"),
                      QStringLiteral("送信側からのダイヤルを待っています"));
    QString problem = backend ? backend->incomingCallProblem() : QString();
    if (!problem.isEmpty()) {
        Warn(WithReason(QStringLiteral("着信を待てません"), problem));
        return True;
    }
    // A ring reported at the start of a line; each attempt lasts at most 60 s, so the wait for
    // a call has no limit of its own.
    while (WaitFor("\nRING") != 0) {
        if (abortFlag == True) return True;
        if (!comLine().Opened()) {
            // The device went away (unplugged, or the modem program ended): nothing can ring.
            Warn(QStringLiteral("通信ポートが使えなくなりました"));
            return True;
        }
        ProcessEvents();
    }
    if (SendLine("ATA") == True) {
        Warn(QStringLiteral("モデムに受信コマンドが送れません"));
        return True;
    }
    Integer result = WaitForAny(CallResults());
    if (result == True) {
        ShowMessage(QStringLiteral("中断しました"));
        return True;
    }
    if (result != 0) {
        Warn(CallFailure(result));
        return True;
    }
    const Integer shaken = HandshakeAsAnswerer();
    // The user's stop is no stray call; anything else that ended the handshake is.
    noWirePostCall = shaken == True && abortFlag != True;
    return shaken;
}

}  // namespace

bool SetupPort() {
    SerialComm& line = comLine();
    if (line.Opened()) line.SetOpened(false);
    // A call that dials an address needs the network modem whatever the port's entry says.
    const int number = portIndex + 1;
    // A damaged line of PORTS.DAT names no device (nor a lock file for one).
    const DatProblem tableProblem = PortTableProblem(number);
    if (!tableProblem.isEmpty()) {
        Warn(tableProblem.withReason());
        return false;
    }
    const QString entry =
        callMode == 1 ? PortSpecForDial(number, DialText(dialNumber)) : PortSpecFor(number);
    QString why;
    if (!line.SetPort(number, entry, &why)) {
        Warn(WithReason(QStringLiteral("通信ポートが誤っています"), why));
        return false;
    }
    QByteArray format = "," + Letter("noe", parityIndex) + "," + Letter("78", dataBitsIndex) + "," +
                        Letter("12", stopBitsIndex);
    QByteArray speedText = QByteArray::number(speed);
    bool ok = line.SetLineSettings(speedText + format);
    if (!ok && speedText == "14400") ok = line.SetLineSettings("19200" + format);
    if (!ok && speedText == "28800") ok = line.SetLineSettings("38400" + format);
    if (!ok) {
        Warn(QStringLiteral("通信条件に誤りがあります"));
        return true;
    }
    if (!line.SetFlowControl(flowControl)) Warn(QStringLiteral("フロー制御が誤っています"));
    return true;
}

QString DialNumberProblem(const QByteArray& number) {
    const QByteArray dialled = DialText(number);
    const QString entry = PortSpecForDial(portIndex + 1, dialled);
    if (entry.isEmpty()) return {};
    return DialProblem(entry, dialled, PhoneBookPath());
}

void SetDialNumberChooser(DialNumberChooser chooser) {
    dialChooser = std::move(chooser);
}

Integer ChooseDialNumber() {
    QByteArray chosen = dialChooser ? dialChooser() : QByteArray();
    chosen = TrimBlanks(chosen);
    if (chosen.isEmpty()) return True;
    dialNumber = chosen;
    return 0;
}

bool LastCallWasNoWirePostCall() {
    return noWirePostCall;
}

Integer Connect() {
    abortFlag = False;
    noWirePostCall = false;
    if (connected == 1) return 1;
    // Local lines queued after the last call's routing ended belong to that call.
    localMsg.clear();
    Ui().showComm();
    if (!SetupPort()) return ConnectFailure(false);
    QString error;
    if (!comLine().SetOpened(true, &error)) {
        Warn(WithReason(QStringLiteral("通信ポートが誤っています"), error));
        return ConnectFailure(false);
    }
    stage = ConnectStage::WaitingForModem;
    Ui().setDisconnectEnabled(true);
    SkipReceived();
    if (SendLine(TrimBlanks(initString)) == True) {
        Warn(QStringLiteral("モデムの初期化コマンドが実行できません"));
        return ConnectFailure(false);
    }
    if (WaitFor("OK") == True) {
        if (abortFlag == True)
            ShowMessage(QStringLiteral("中断しました"));
        else
            Warn(WithReason(QStringLiteral("モデムの初期化に失敗しました"), NoOkReason()));
        return ConnectFailure(false);
    }
    Ui().setDisconnectEnabled(false);
    stage = ConnectStage::Calling;
    Integer result = callMode == 1 ? Dial() : Answer();
    if (result == True) return ConnectFailure(true);

    Ui().unloadWaitDial();
    connectTime = NowMs();
    Ui().setDisconnectEnabled(true);
    Ui().setTimerEnabled(true);
    connected = 1;
    sessionOn = 1;
    stage = ConnectStage::Idle;
    if (SendLine("@" + CRLF + Sjis(u"@接続しました。")) == True) {
        Warn(QStringLiteral("接続エラー"));
        // The connection was made: the other side is told before the line is released.
        Ui().setTimerEnabled(false);
        return ConnectFailure(true);
    }
    Ui().focusMessages();
    return 0;
}

void HangUp() {
    if (connected == 0) {
        // The disconnect button while the modem's "OK" is awaited stops that wait.
        if (stage == ConnectStage::WaitingForModem) abortFlag = True;
        return;
    }
    // A second press of the disconnect button while this one still talks to the line.
    static bool hangingUp = false;
    if (hangingUp) return;
    hangingUp = true;
    SerialComm& line = comLine();
    Ui().setBusyCursor(true);
    // A file still moving would carry the closing lines inside its data: stop it first. A
    // transfer that has ended may still be finishing its exchange with the peer: leave it.
    if (line.TransferStatus() > 0) line.AbortTransfer();
    SendLine("OFFLINE/");
    SendLine("@" + CRLF + Sjis(u"@通信回線を切断します。") + CRLF + "@");
    connected = 0;
    Ui().setDisconnectEnabled(false);
    EscapeAndHangUpModem();
    if (line.Opened()) {
        qint64 start = NowMs();
        while (line.OutCount() != 0) {
            ProcessEvents();
            if (NowMs() - start <= 5000) continue;
            MsgAnswer answer =
                ShowMessage(QStringLiteral("データ送信ができません。"), MsgIcon::Question,
                            MsgButtons::AbortRetryIgnore, QString(), MsgAnswer::Abort);
            if (answer != MsgAnswer::Retry) break;
            start = NowMs();
        }
        line.SetOpened(false);
    }
    // The call's last local lines (the last file's result) and the other side's closing
    // lines are shown before the routing ends.
    ShowMessages();
    localMsg.clear();
    SkipReceived();
    sessionOn = 0;
    callMode = 0;
    abortFlag = True;
    cmdBuf.clear();
    Ui().setTimerEnabled(false);
    Ui().setDisconnectEnabled(false);
    Ui().minimizeComm();
    Ui().setBusyCursor(false);
    hangingUp = false;
}

void StopCall() {
    // Every wait ends at once, the hang-up's wait for its notice to leave too: a peer that no
    // longer reads must not hold the stop for a minute. The notice is queued all the same.
    abortFlag = True;
    if (connected == 1) HangUp();
}

QString ElapsedCaption(qint64 elapsedMs) {
    qint64 total = elapsedMs < 0 ? 0 : elapsedMs / 1000;
    return QStringLiteral("(経過時間 %1:%2:%3)")
        .arg(total / 3600, 2, 10, QLatin1Char('0'))
        .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace wp
