/*
 * Runs the modem engine over Qt sockets and timers and presents it as a serial line. Bytes from
 * write() wait in outQueue_, go through the engine and leave by the socket call_; received bytes
 * go through the engine to inQueue_, with a stop in inPaced_ when the line is paced, until
 * readAll() takes them. pump() drives all this, called on writes, reads, gate events and the tick
 * timer, and it does nothing until open() has run. After the engine has been fed, applyOutput()
 * collects its actions and bytes.
 */
#include "line/netmodem/net_modem_backend.h"

#include <QHostInfo>
#include <algorithm>

#include "core/wait_clock.h"
#include "line/netmodem/net_modem.h"

namespace wp {

namespace {

constexpr int kPaceTickMs = 10;
constexpr int kMaxDeadlineTickMs = 50;  // also lets an injected clock be followed

// A literal address needs no lookup, and "localhost" is fixed to the IPv4 loopback. Other names go
// to the resolver, which blocks the caller until it replies; the first address found is used.
std::optional<QHostAddress> ListenAddress(const QString& host) {
    QHostAddress address;
    if (address.setAddress(host)) return address;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.addresses().isEmpty()) return std::nullopt;
    return info.addresses().front();
}

}  // namespace

QString ListenFailure(const NetAddress& address, QAbstractSocket::SocketError error,
                      const QString& systemText) {
    const QString where = FormatHostPort(address);
    switch (error) {
        case QAbstractSocket::AddressInUseError:
            return QStringLiteral("%1 は他のプログラムが使用中です (別のポートを選んで下さい)")
                .arg(where);
        case QAbstractSocket::SocketAddressNotAvailableError:
            return QStringLiteral("%1 はこのパソコンのアドレスではありません").arg(address.host);
        case QAbstractSocket::SocketAccessError:
            return QStringLiteral(
                       "%1 で着信を待つ権限がありません (1024 以上のポートを使って下さい)")
                .arg(where);
        default:
            return QStringLiteral("%1 で着信を待てません: %2").arg(where, systemText);
    }
}

NetModemBackend::NetModemBackend(const NetModemSpec& entry)
    : spec_(entry),
      gate_(TlsGate::Hooks{
          [this](QSslSocket* socket) {
              // The gate may report on a socket that has since been replaced or dropped; such news
              // must not touch the present call.
              if (socket != call_) return;
              callReady_ = true;
              engine_.outgoingConnected(NowMs());
              pump();
          },
          [this](QSslSocket* socket) {
              // The busy line came in the clear; the modem reads it as from any modem.
              if (socket != call_) return;
              callReady_ = true;
              engine_.outgoingConnected(NowMs());
              engine_.networkData(ModemEngine::busyLine(), NowMs());
              applyOutput(NowMs());
              pump();
          },
          [this](QSslSocket* socket) { takeTlsCaller(socket); },
          [this](const QString& notice) { notify(Note::CallRefused, 0, notice); },
      }) {
    engine_.setPhoneBook([this](const QByteArray& number) { return lookUp(number); });
    server_.tls = spec_.tls;
    tick_.setSingleShot(true);
    connect(&tick_, &QTimer::timeout, this, [this] { pump(); });
    noteTimer_.setSingleShot(true);
    // A zero interval makes the timer fire once control is back in the event loop, not in the
    // middle of the pass that started it.
    noteTimer_.setInterval(0);
    connect(&noteTimer_, &QTimer::timeout, this, [this] { deliverNotes(); });
    connect(&server_, &QTcpServer::newConnection, this, [this] { acceptIncoming(); });
    setLineSettings(LineSettingsValue{}, nullptr);
}

NetModemBackend::~NetModemBackend() {
    close();
}

// Opening succeeds even when listening fails, because the modem can still dial out; the reason is
// kept in listenError_. With a key problem the server does not start listening at all.
bool NetModemBackend::open(QString* /*error*/) {
    if (open_) return true;
    open_ = true;
    listenError_.clear();
    dialRefusal_ = {};
    failDial_ = false;
    if (spec_.tls) openKey();
    const auto address = ListenAddress(spec_.listen.host);
    if (keyProblem_) {
        listenError_ = keyProblem();  // nobody could be let in without it
    } else if (!address) {
        listenError_ = QStringLiteral("着信を待つアドレス %1 が見つかりません")
                           .arg(FormatHostPort(spec_.listen));
    } else if (!server_.listen(*address, spec_.listen.port)) {
        listenError_ = ListenFailure(spec_.listen, server_.serverError(), server_.errorString());
    } else {
        // Reports the port the server really has, which differs from the entry's when that is 0.
        ReportListening(NetAddress{spec_.listen.host, server_.serverPort()});
    }
    return true;
}

void NetModemBackend::close() {
    if (!open_) return;
    // The engine goes first, so that it ends its call and queues the HangUp carried out below. Its
    // other actions and its remaining output are discarded, since the program has closed the port.
    engine_.terminalClosed(NowMs());
    for (const ModemAction& action : engine_.takeActions())
        if (action.kind == ModemAction::Kind::HangUp) dropCall();
    engine_.takeNetworkOutput();
    engine_.takeTerminalOutput();
    server_.close();
    gate_.dropAll();
    failDial_ = false;
    outQueue_.clear();
    inPaced_.clear();
    inQueue_.clear();
    notes_.clear();
    tick_.stop();
    noteTimer_.stop();
    listenError_.clear();
    open_ = false;
}

bool NetModemBackend::setLineSettings(const LineSettingsValue& settings, QString* error) {
    const bool ok = settings.speed >= 50 && settings.speed <= 4'000'000 &&
                    (settings.dataBits == 7 || settings.dataBits == 8) &&
                    (settings.stopBits == 1 || settings.stopBits == 2) &&
                    (settings.parity == 'n' || settings.parity == 'o' || settings.parity == 'e');
    if (!ok) {
        if (error) *error = QStringLiteral("通信条件に誤りがあります");
        return false;
    }
    // With "paced=38400" and a port set to 9600, the engine prints CONNECT 38400 and both pacers
    // run at 38400. The port's own settings must still pass the checks above.
    const int lineSpeed = spec_.pacedSpeed > 0 ? spec_.pacedSpeed : settings.speed;
    engine_.setSpeed(lineSpeed);
    outPacer_.setSpeed(lineSpeed);
    inPacer_.setSpeed(lineSpeed);
    return true;
}

bool NetModemBackend::setFlowControl(int mode, QString* error) {
    if (mode >= 0 && mode <= 3) return true;
    if (error) *error = QStringLiteral("フロー制御が誤っています");
    return false;
}

bool NetModemBackend::write(const QByteArray& data, QString* error) {
    if (!open_) {
        if (error) *error = QStringLiteral("通信ポートが開いていません");
        return false;
    }
    // A write that does not fit is refused whole, so the program can repeat it without sending
    // part of it twice.
    if (outQueue_.size() + data.size() > kMaxQueuedBytes) {
        if (error) *error = QStringLiteral("送信バッファがいっぱいです");
        return false;
    }
    outQueue_ += data;
    pump();
    return true;
}

QByteArray NetModemBackend::readAll() {
    // The queue is emptied before pump() runs, because feedNetwork() works out its room from the
    // queue's size.
    QByteArray data = std::exchange(inQueue_, {});
    if (!data.isEmpty()) pump();  // room again for bytes held in the connection
    return data;
}

QString NetModemBackend::description() const {
    const QString address = listeningAddress();
    return QStringLiteral("ネットワークモデム %1")
        .arg(address.isEmpty() ? FormatHostPort(spec_.listen) : address);
}

quint16 NetModemBackend::listeningPort() const {
    return server_.isListening() ? server_.serverPort() : 0;
}

QString NetModemBackend::listeningAddress() const {
    if (!server_.isListening()) return {};
    return FormatHostPort(NetAddress{spec_.listen.host, server_.serverPort()});
}

// --- Moving bytes ----------------------------------------------------------------------------

void NetModemBackend::pump() {
    if (!open_) return;
    // Socket calls within a pass can raise signals that lead back here. Passes must not nest, as
    // they share the queues and the engine's output, so an inner call just asks the loop for one
    // more pass.
    if (inPump_) {
        pumpAgain_ = true;  // a socket signal raised inside the pass below
        return;
    }
    inPump_ = true;
    do {
        pumpAgain_ = false;
        pumpOnce(NowMs());
    } while (pumpAgain_ && open_);
    inPump_ = false;
    rescheduleTick(NowMs());
}

// The order matters: time limits are applied first, so new bytes meet the right mode, and paced
// bytes are released last, so what this pass received can go out in it as far as the pacer allows.
void NetModemBackend::pumpOnce(qint64 nowMs) {
    engine_.poll(nowMs);
    gate_.poll(nowMs);
    applyOutput(nowMs);
    feedTerminal(nowMs);
    feedNetwork(nowMs);
    releasePaced(nowMs);
}

void NetModemBackend::feedTerminal(qint64 nowMs) {
    if (outQueue_.isEmpty()) return;
    qint64 n = outQueue_.size();
    if (spec_.paced) n = std::min(n, outPacer_.allowance(nowMs));
    // Each mode has its own brake: in data mode the socket's unsent bytes, in command mode the
    // room left for echo and results. Until it lets go, the bytes stay in outQueue_.
    if (engine_.inDataMode()) {
        if (call_ && call_->bytesToWrite() > kSocketHighWaterBytes) return;  // bytesWritten resumes
    } else if (inQueue_.size() + inPaced_.size() >= kMaxReceivedBytes) {
        return;  // echo and results wait until the program reads
    }
    if (n <= 0) return;
    if (n == outQueue_.size()) {
        engine_.fromTerminal(std::exchange(outQueue_, {}), nowMs);  // passed on without a copy
    } else {
        // The view points into outQueue_, so the bytes may be removed only after the engine has
        // used them.
        engine_.fromTerminal(QByteArrayView(outQueue_).first(n), nowMs);
        outQueue_.remove(0, n);
    }
    if (spec_.paced) outPacer_.consume(n);
    // Bytes count as written when the engine takes them, not when write() queues them.
    notify(Note::Written, n);
    applyOutput(nowMs);
}

void NetModemBackend::feedNetwork(qint64 nowMs) {
    if (failDial_) {
        // Cleared before the engine is told, so one failed dial is reported once, and a flag set
        // again during applyOutput() is kept for the next pass.
        failDial_ = false;
        engine_.networkClosed(nowMs);
        applyOutput(nowMs);
    }
    // Tested again for each chunk, since applyOutput() may drop the call or the engine may stop
    // taking data.
    while (call_ && callReady_ && engine_.acceptsNetworkData()) {
        const qint64 room = kMaxReceivedBytes - inQueue_.size() - inPaced_.size();
        // What does not fit stays in the connection; readAll() makes room and pumps again.
        if (room <= 0) break;
        // All that the socket holds, when there is room for it, is taken as the socket's own
        // buffer, without a copy.
        const QByteArray chunk = call_->read(std::min(room, call_->bytesAvailable()));
        if (chunk.isEmpty()) break;
        engine_.networkData(chunk, nowMs);
        applyOutput(nowMs);
    }
    // A closed connection is reported after the bytes it brought; in the online command mode
    // (nothing more is read) at once.
    if (call_ && callClosed_ &&
        (!callReady_ || call_->bytesAvailable() == 0 || !engine_.acceptsNetworkData())) {
        // In a call, without carrier and not ringing leaves just dialling. This has to be asked
        // before networkClosed() returns the engine to idle.
        if (spec_.tls && engine_.inCall() && !engine_.carrier() && !engine_.ringing())
            explainEndedTlsDial();
        engine_.networkClosed(nowMs);
        applyOutput(nowMs);
        // Needed even after applyOutput(): an engine that was already idle queues no HangUp, and
        // the closed socket would otherwise remain as call_.
        dropCall();
    }
}

void NetModemBackend::releasePaced(qint64 nowMs) {
    if (inPaced_.isEmpty()) return;
    const qint64 n = std::min<qint64>(inPaced_.size(), inPacer_.allowance(nowMs));
    if (n <= 0) return;
    inQueue_ += QByteArrayView(inPaced_).first(n);
    inPaced_.remove(0, n);
    inPacer_.consume(n);
    notify(Note::ReadyRead);
}

void NetModemBackend::applyOutput(qint64 /*nowMs*/) {
    // An action may end a dial at once, which brings actions of its own.
    for (std::vector<ModemAction> actions = engine_.takeActions(); !actions.empty();
         actions = engine_.takeActions())
        for (const ModemAction& action : actions) carryOut(action);
    // Actions are carried out before these bytes are written, so they go to the connection the
    // actions leave in place. Without a connected one they are dropped, not kept for a later call.
    const QByteArray toNetwork = engine_.takeNetworkOutput();
    if (!toNetwork.isEmpty() && call_ && call_->state() == QAbstractSocket::ConnectedState)
        call_->write(toNetwork);
    QByteArray toTerminal = engine_.takeTerminalOutput();
    // The caller's data never comes near the limit (feedNetwork reads only what fits below
    // kMaxReceivedBytes): what it cuts is the modem's own output for a program that does not
    // read.
    const qint64 room = kMaxTerminalBytes - inQueue_.size() - inPaced_.size();
    // The cut falls on the newest bytes; room can be negative, hence the lower bound of zero.
    if (toTerminal.size() > room) toTerminal.truncate(std::max<qint64>(room, 0));
    if (toTerminal.isEmpty()) return;
    if (spec_.paced) {
        // No ReadyRead yet: releasePaced() gives it when the bytes reach inQueue_.
        inPaced_ += toTerminal;
    } else {
        inQueue_ += toTerminal;
        notify(Note::ReadyRead);
    }
}

void NetModemBackend::rescheduleTick(qint64 nowMs) {
    qint64 wait = -1;
    if (spec_.paced && (!outQueue_.isEmpty() || !inPaced_.isEmpty())) wait = kPaceTickMs;
    for (const auto deadline : {engine_.nextDeadlineMs(), gate_.nextDeadlineMs()}) {
        if (!deadline) continue;
        // A deadline 200 ms away gives a tick of 50, and one already past gives 1, so a late
        // deadline is met soon without a zero or negative interval.
        const qint64 untilDeadline = std::clamp<qint64>(*deadline - nowMs, 1, kMaxDeadlineTickMs);
        wait = wait < 0 ? untilDeadline : std::min(wait, untilDeadline);
    }
    if (wait < 0) {
        // With nothing paced and no deadline the timer rests; the next write, read or socket
        // signal starts a pass, which sets it again if needed.
        tick_.stop();
    } else {
        tick_.start(static_cast<int>(wait));
    }
}

}  // namespace wp
