// The TCP side of the network modem: the connection of the one call, callers turned away
// while busy, and the modem's actions carried out on sockets.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "core/wait_clock.h"
#include "line/netmodem/net_modem.h"
#include "line/netmodem/net_modem_backend.h"
#include "line/netmodem/phone_book.h"

namespace wp {

namespace {
// Set on an outgoing socket once its connection was made.
constexpr char kEverConnected[] = "wirepostEverConnected";
}  // namespace

namespace {
// Qt reads from the system only this far ahead of us; beyond it the peer's sending stalls.
// It is also the most one pass of the event loop takes in: on a fast connection a small
// buffer means a pass, and its wake-up, for every few KB.
constexpr qint64 kSocketReadBufferBytes = qint64{256} * 1024;
constexpr int kCloseGraceMs = 5000;  // for the last bytes of a call to leave
// A call whose other end vanished without closing (its host lost power or its network) would
// otherwise look connected for ever, as a modem's carrier never would: after 30 s without a
// byte either way the system probes it every 10 s, and three unanswered probes end the call.
// A peer that is only quiet answers the probes from its system.
constexpr int kIdleBeforeProbeSeconds = 30;
constexpr int kProbeIntervalSeconds = 10;
constexpr int kUnansweredProbes = 3;

}  // namespace

void TuneCallSocket(QTcpSocket* socket) {
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0) return;
    const int on = 1;
    ::setsockopt(int(fd), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPIDLE, &kIdleBeforeProbeSeconds,
                 sizeof kIdleBeforeProbeSeconds);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPINTVL, &kProbeIntervalSeconds,
                 sizeof kProbeIntervalSeconds);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPCNT, &kUnansweredProbes, sizeof kUnansweredProbes);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void NetModemBackend::carryOut(const ModemAction& action) {
    switch (action.kind) {
        case ModemAction::Kind::Dial:
            dial(action);
            break;
        case ModemAction::Kind::Answer:
            break;  // the ringing connection is the call already
        case ModemAction::Kind::HangUp:
            dropCall();
            break;
        case ModemAction::Kind::Ring:
            notify(Note::Ring);
            break;
        case ModemAction::Kind::CarrierChanged:
            notify(Note::Carrier);
            break;
        case ModemAction::Kind::PeerWantsTls:
            dialRefusal_ = {QStringLiteral("相手のポートは tls です"),
                            QStringLiteral("受信側は暗号化した呼び出ししか受けません (この"
                                           "ポートの指定にも ,tls を付け、相手と指紋を交換して"
                                           "下さい)"),
                            {},
                            {},
                            {}};
            notify(Note::DialRefused, 0, dialRefusal_.message);
            break;
    }
}

void NetModemBackend::dial(const ModemAction& action) {
    dropCall();
    dialRefusal_ = {};
    if (spec_.tls) {
        dialTls(action);
        return;
    }
    auto* socket = new QTcpSocket(this);
    call_ = socket;
    callClosed_ = false;
    callReady_ = true;
    // A connection that fails before it is made (nobody listens, no route, no such host): the
    // modem says NO CARRIER, and the cause goes with it. Connected before watchCall: the
    // hang-up that follows its handler disconnects the socket from every slot.
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket, address = action.address] {
        if (socket != call_ || socket->property(kEverConnected).toBool() || !dialRefusal_.isEmpty())
            return;
        dialRefusal_.reason = QStringLiteral("%1 に接続できません (%2)")
                                  .arg(FormatHostPort(address), socket->errorString());
    });
    watchCall(socket);
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        if (socket != call_) return;
        socket->setProperty(kEverConnected, true);
        TuneCallSocket(socket);
        engine_.outgoingConnected(NowMs());
        pump();
    });
    socket->connectToHost(action.address.host, action.address.port);
}

std::optional<NetAddress> NetModemBackend::lookUp(const QByteArray& number) {
    const QString path = phoneBookPath_.isEmpty() ? PhoneBookPath() : phoneBookPath_;
    lookedUpNumber_ = number;
    lookup_ = LookUpEntryInFile(path, number);
    if (lookup_.entry) return lookup_.entry->address;
    // The modem answers NO DIALTONE, as to a number no line leads to; the reason is kept.
    dialRefusal_ = {{}, PhoneBookMissReason(path, number, lookup_), {}, {}, number};
    notify(Note::DialRefused, 0, dialRefusal_.reason);
    return std::nullopt;
}

void NetModemBackend::refuseDial(const DialRefusal& refusal) {
    dialRefusal_ = refusal;
    notify(Note::DialRefused, 0, refusal.message);
    failDial_ = true;
    pump();
}

void NetModemBackend::acceptIncoming() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (spec_.tls) {
            auto* secure = qobject_cast<QSslSocket*>(socket);
            if (secure && !call_ && !engine_.inCall() && !gate_.full()) {
                secure->setParent(this);
                TuneCallSocket(secure);
                gate_.answer(secure, NowMs());
                continue;
            }
        } else if (!call_ && engine_.incomingCall(NowMs())) {
            call_ = socket;
            callClosed_ = false;
            callReady_ = true;
            watchCall(socket);
            TuneCallSocket(socket);
            applyOutput(NowMs());
            continue;
        }
        socket->write(ModemEngine::busyLine());
        closeGently(socket);
    }
    pump();
}

void NetModemBackend::watchCall(QTcpSocket* socket) {
    socket->setParent(this);
    socket->setReadBufferSize(kSocketReadBufferBytes);
    connect(socket, &QTcpSocket::readyRead, this, [this] { pump(); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { markClosed(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { markClosed(socket); });
}

void NetModemBackend::markClosed(QTcpSocket* socket) {
    if (socket != call_) return;
    callClosed_ = true;
    pump();
}

void NetModemBackend::dropCall() {
    QTcpSocket* socket = call_.data();
    call_ = nullptr;
    callClosed_ = false;
    if (socket) closeGently(socket);
}

// Lets the bytes already written leave, then closes; a peer that does not take them within
// the grace time is cut off.
void NetModemBackend::closeGently(QTcpSocket* socket) {
    socket->disconnect();
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kCloseGraceMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
}

// --- Telling the listener, outside the calls that made it happen -----------------------------

void NetModemBackend::notify(Note note, qint64 count, const QString& text) {
    const bool merges = note == Note::ReadyRead || note == Note::Written;
    if (merges && !notes_.empty() && notes_.back().note == note) {
        notes_.back().count += count;
    } else {
        notes_.push_back({note, count, text});
    }
    noteTimer_.start();
}

void NetModemBackend::deliverNotes() {
    const std::vector<Pending> notes = std::exchange(notes_, {});
    QPointer<NetModemBackend> self(this);
    for (const Pending& pending : notes) {
        if (!self || !listener_ || !open_) return;
        switch (pending.note) {
            case Note::ReadyRead:
                if (!inQueue_.isEmpty()) listener_->onReadyRead();
                break;
            case Note::Written:
                listener_->onBytesWritten(pending.count);
                break;
            case Note::Ring:
                listener_->onLineEvent(LineCode::Ring, {});
                break;
            case Note::Carrier:
                listener_->onLineEvent(LineCode::CarrierChanged, {});
                break;
            case Note::CallRefused:
                listener_->onLineEvent(LineCode::CallRefused, pending.text);
                break;
            case Note::DialRefused:
                listener_->onLineEvent(LineCode::DialRefused, pending.text);
                break;
        }
    }
}

// --- Factory ---------------------------------------------------------------------------------

std::unique_ptr<LineBackend> CreateNetModemBackend(const QString& entry, QString* error) {
    const auto parsed = ParseNetModemSpec(entry, error);
    if (!parsed) return nullptr;
    return std::make_unique<NetModemBackend>(*parsed);
}

QString NetModemListenError(const LineBackend& backend) {
    const auto* modem = dynamic_cast<const NetModemBackend*>(&backend);
    return modem ? modem->listenError() : QString();
}

namespace {
NetModemListenReport& ListenReport() {
    static NetModemListenReport report;
    return report;
}
}  // namespace

void SetNetModemListenReport(NetModemListenReport report) {
    ListenReport() = std::move(report);
}

void NetModemBackend::ReportListening(const NetAddress& address) {
    if (ListenReport()) ListenReport()(FormatHostPort(address));
}

}  // namespace wp
