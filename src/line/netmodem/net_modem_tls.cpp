// The network modem's side of TLS: its key, the connections it dials or takes as QSslSocket
// through the gate (tls_gate.h), and what it tells the user about both.
#include "core/globals.h"
#include "core/wait_clock.h"
#include "line/netmodem/callers.h"
#include "line/netmodem/net_modem_backend.h"

namespace wp {

// cppcheck-suppress unusedFunction ; QTcpServer calls it for each connection
void CallServer::incomingConnection(qintptr descriptor) {
    QTcpSocket* socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Overriding incomingConnection() replaces Qt's own queueing, so without this call
    // nextPendingConnection() in acceptIncoming() would never return the socket.
    addPendingConnection(socket);
}

// The path may or may not end in a slash, so code that appends a file name adds one first.
QString NetModemBackend::keyDir() const {
    return keyDir_.isEmpty() ? ProgramDirPath() : keyDir_;
}

QString NetModemBackend::fingerprint() const {
    return gate_.key() ? gate_.key()->fingerprint : QString();
}

QString NetModemBackend::keyProblem() const {
    return keyProblem_ ? keyProblem_->message + QStringLiteral(": ") + keyProblem_->reason
                       : QString();
}

// On failure the gate is given nothing and the cause stays in keyProblem_, which dialTls() turns
// into the refusal of a later dial.
void NetModemBackend::openKey() {
    keyProblem_.reset();
    KeyProblem problem;
    const auto key = LoadOrMakeKey(keyDir(), &problem);
    if (!key) {
        keyProblem_ = problem;
        return;
    }
    gate_.setKey(*key);
    QString callers = keyDir();
    if (!callers.endsWith(QLatin1Char('/'))) callers += QLatin1Char('/');
    gate_.setCallersPath(callers + QLatin1String(kCallersFileName));
}

// Runs after dial() has dropped the previous call and cleared dialRefusal_. The gate's last
// refusal is cleared here too, or explainEndedTlsDial() could blame this call's end on an earlier
// one.
void NetModemBackend::dialTls(const ModemAction& action) {
    gate_.forgetRefusal();
    if (!gate_.key()) {
        refuseDial({keyProblem_ ? keyProblem_->message : QString(),
                    keyProblem_ ? keyProblem_->reason : QString(),
                    {},
                    {},
                    {}});
        return;
    }
    // An address carries no fingerprint to check the receiver against.
    if (action.number.isEmpty()) {
        refuseDial({QStringLiteral("tls のポートではアドレスを直接ダイヤルできません"),
                    QStringLiteral("受信側の鍵を確かめるため、NETBOOK.DAT に「番号 アドレス "
                                   "指紋」の行を加えて、その番号をダイヤルして下さい"),
                    {},
                    {},
                    {}});
        return;
    }
    // lookup_ holds only the latest lookup, so its fingerprint counts only for the same number:
    // after a lookup of 100, a dial of 200 gets an empty pin, not the key of 100.
    const QString pin =
        action.number == lookedUpNumber_ && lookup_.entry ? lookup_.entry->fingerprint : QString();
    auto* socket = new QSslSocket(this);
    call_ = socket;
    callClosed_ = false;
    // Set before connecting, because explainEndedTlsDial() also reads it to tell a receiver that
    // turned us away from a call that ended earlier.
    callReady_ = false;
    watchCall(socket);
    // This signal means TCP is up, not TLS, so unlike in dial() the engine is not told of a
    // connection here; the gate takes over first. The pin and number are captured by value because
    // a later lookup overwrites the members.
    connect(socket, &QSslSocket::connected, this, [this, socket, pin, number = action.number] {
        if (socket != call_) return;
        TuneCallSocket(socket);
        gate_.dial(socket, pin, number);
    });
    socket->connectToHost(action.address.host, action.address.port);
}

void NetModemBackend::explainEndedTlsDial() {
    // The first reason wins: a dial that refuseDial() already reported is not reported twice.
    if (!dialRefusal_.isEmpty()) return;
    if (!gate_.refusal().isEmpty()) {
        dialRefusal_ = gate_.refusal();
    } else if (callReady_) {
        // The receiver's key was the pinned one and the caller's line had gone: the receiver
        // ended the connection before its status line, as it does for a caller it does not know.
        dialRefusal_ = {QStringLiteral("受信側が呼び出しを断りました"),
                        QStringLiteral("受信側の CALLERS.DAT に、このパソコンの指紋 %1 がないよう"
                                       "です (相手に伝えて、加えてもらって下さい)")
                            .arg(fingerprint()),
                        {},
                        {},
                        lookedUpNumber_};
    } else {
        return;
    }
    notify(Note::DialRefused, 0, dialRefusal_.message);
}

// The line was free when acceptIncoming() passed this caller to the gate, but another call may
// have taken it since, so it is checked again. call_ is tested first so that the engine is not
// offered a caller while a connection exists.
void NetModemBackend::takeTlsCaller(QSslSocket* socket) {
    const qint64 now = NowMs();
    if (!call_ && engine_.incomingCall(now)) {
        call_ = socket;
        callClosed_ = false;
        callReady_ = true;
        watchCall(socket);
        applyOutput(now);
    } else {
        socket->write(ModemEngine::busyLine());
        closeGently(socket);
    }
    pump();
}

// Reads the callers file afresh each time. With one problem and two callers in it, the list has
// three notes: the fingerprint, the problem, then the count of 2.
QStringList NetModemBackend::incomingCallNotes() const {
    if (!spec_.tls || !gate_.key()) return {};
    QStringList notes{QStringLiteral("この WirePost の指紋: %1").arg(fingerprint())};
    QString path = keyDir();
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    path += QLatin1String(kCallersFileName);
    const CallerList callers = LoadCallers(path);
    for (const DatProblem& problem : callers.problems) notes << problem.asReason();
    if (callers.missing)
        notes << QStringLiteral(
                     "%1 がないので、誰からの着信も受けません (呼び出す側の指紋を"
                     "書いて下さい)")
                     .arg(path);
    else if (callers.callers.empty())
        notes << QStringLiteral("%1 に相手がいないので、誰からの着信も受けません").arg(path);
    else
        notes << QStringLiteral("着信を受ける相手: %1 (%2)")
                     .arg(callers.callers.size())
                     .arg(QLatin1String(kCallersFileName));
    return notes;
}

}  // namespace wp
