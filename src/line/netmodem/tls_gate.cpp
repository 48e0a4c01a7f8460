/*
 * Takes a connected socket through the start of an encrypted call, on the dialling or the
 * answering side, and hands it to the modem through a hook once the peer's key is accepted. The
 * signal handlers of both sides hang on a context object that is a child of the socket; deleting
 * it ends the gate's part. A dialled call leaves its failure in refusal_, which each new dial
 * clears. Callers wait in pending_ until they are handed on or dropped, and the owner must call
 * poll for their deadlines to take effect. The key must be set before dial or answer.
 */
#include "line/netmodem/tls_gate.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <algorithm>

#include "line/netmodem/callers.h"
#include "line/netmodem/fingerprint.h"
#include "line/netmodem/modem_engine.h"

namespace wp {

namespace {

// A status line or the caller's line is shorter; more without a line end is no modem.
constexpr qint64 kMaxSetupLineBytes = 64;
// The object name by which EndSetup finds the context object among the socket's direct children;
// dial and answer must both set it.
const char kSetupName[] = "wirepost-tls-setup";

// Ends the gate's part in a connection: its connections to the socket go with their context.
void EndSetup(QSslSocket* socket) {
    // Deleting null does nothing, so a call after the context has gone changes nothing.
    delete socket->findChild<QObject*>(QLatin1String(kSetupName), Qt::FindDirectChildrenOnly);
}

// Three cases: no pin and no number means an address was dialled directly, no pin with a number
// means its entry has no fingerprint, and otherwise the two fingerprints differ.
QString ReceiverKeyReason(const QString& pin, const QString& presented, const QByteArray& number) {
    if (pin.isEmpty() && number.isEmpty())
        return QStringLiteral("アドレスを直接ダイヤルしたので、確かめる指紋がありません");
    if (pin.isEmpty())
        return QStringLiteral("NETBOOK.DAT の %1 の行に受信側の指紋がありません")
            .arg(QString::fromLatin1(number));
    return QStringLiteral(
               "NETBOOK.DAT の指紋は %1 ですが、受信側の鍵の指紋は %2 です "
               "(受信側が鍵を作り直したか、別の相手が応答しています)")
        .arg(pin, presented);
}

}  // namespace

// One error of another kind, such as a wrong name or an expired date, makes the whole list fail.
// An empty list passes, so the result says nothing about whose key it is; the callers compare the
// fingerprint first.
bool OnlyUntrustedCertificateErrors(const QList<QSslError>& errors) {
    return std::all_of(errors.begin(), errors.end(), [](const QSslError& e) {
        switch (e.error()) {
            case QSslError::SelfSignedCertificate:
            case QSslError::CertificateUntrusted:
            case QSslError::UnableToGetLocalIssuerCertificate:
            case QSslError::UnableToVerifyFirstCertificate:
                return true;
            default:
                return false;
        }
    });
}

TlsGate::TlsGate(Hooks hooks) : hooks_(std::move(hooks)) {}

// Serves both sides. It reads key_ without a test, so setKey must have come first.
QSslConfiguration TlsGate::configuration() const {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setProtocol(QSsl::TlsV1_3OrLater);
    c.setLocalCertificate(key_->certificate);
    c.setPrivateKey(key_->key);
    // Set outright because a Qt server by default asks for the caller's certificate but goes on
    // whatever it is. With this, a fault in it ends the handshake unless the sslErrors handler
    // ignores it.
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // No authority is trusted: the peer is known by its key alone.
    c.setCaCertificates({});
    // Every call shows both certificates anew; no session is resumed without them.
    c.setSslOption(QSsl::SslOptionDisableSessionTickets, true);
    c.setSslOption(QSsl::SslOptionDisableSessionSharing, true);
    c.setSslOption(QSsl::SslOptionDisableSessionPersistence, true);
    return c;
}

// --- Dialling --------------------------------------------------------------------------------

void TlsGate::dial(QSslSocket* socket, const QString& pin, const QByteArray& number) {
    // A reason left from the last call would keep the errorOccurred handler below from recording
    // this one's.
    refusal_ = {};
    refusal_.number = number;
    // The gate's connections live in a context object of the socket's: handing the socket on
    // deletes it, and the socket is the modem's alone from then on.
    auto* setup = new QObject(socket);
    setup->setObjectName(QLatin1String(kSetupName));
    // The handlers capture pin and number by value, as dial has long returned when the signals
    // come.
    connect(socket, &QSslSocket::readyRead, setup,
            [this, socket, number] { onDialOffer(socket, number); });
    connect(socket, &QSslSocket::sslErrors, setup,
            [this, socket, pin, number](const QList<QSslError>& errors) {
                onDialErrors(socket, errors, pin, number);
            });
    connect(socket, &QSslSocket::encrypted, setup,
            [this, socket, pin, number] { onDialEncrypted(socket, pin, number); });
    connect(socket, &QSslSocket::errorOccurred, setup, [this, socket] {
        // A reason already given stays: a handshake that onDialErrors lets fail reports its error
        // here as well. An error while the connection is still in the clear is no failed handshake
        // and sets no message.
        if (!refusal_.isEmpty() || socket->mode() == QSslSocket::UnencryptedMode) return;
        refusal_.message = QStringLiteral("受信側との暗号化の手順が成り立ちませんでした");
        refusal_.reason = socket->errorString();
    });
    // The offer may have arrived before readyRead was connected, and no further signal would come
    // for those bytes.
    onDialOffer(socket, number);
}

void TlsGate::onDialOffer(QSslSocket* socket, const QByteArray& number) {
    // Once encryption has started, readyRead no longer has to do with the offer in the clear.
    if (socket->mode() != QSslSocket::UnencryptedMode) return;
    if (!socket->canReadLine()) {
        // Part of a line is left in the buffer until more comes; past 64 bytes without a line end
        // the call is refused.
        if (socket->bytesAvailable() > kMaxSetupLineBytes)
            refuseDial(socket,
                       {QStringLiteral("相手はネットワークモデムではありません"),
                        QStringLiteral("呼び出した相手の応答が WirePost のものではありません"),
                        {},
                        {},
                        number});
        return;
    }
    // A line over the limit comes back cut and so equals none of the lines below.
    const QByteArray line = socket->readLine(kMaxSetupLineBytes + 1);
    if (line == ModemEngine::tlsLine()) {
        socket->setSslConfiguration(configuration());
        // Qt would otherwise check the certificate against the address dialled. That mismatch is
        // not among the errors that may be ignored, so even a pinned receiver would be refused.
        socket->setPeerVerifyName(QLatin1String(kCertificateName));
        socket->startClientEncryption();
    } else if (line == ModemEngine::busyLine()) {
        EndSetup(socket);
        hooks_.dialledBusy(socket);
    } else if (line == ModemEngine::answerLine()) {
        refuseDial(socket, {QStringLiteral("相手のポートは tls ではありません"),
                            QStringLiteral("暗号化しない相手とは通信しません (受信側のネットワーク"
                                           "モデムの指定にも ,tls を付けてもらって下さい)"),
                            {},
                            {},
                            number});
    } else {
        refuseDial(socket, {QStringLiteral("相手はネットワークモデムではありません"),
                            QStringLiteral("呼び出した相手の応答が WirePost のものではありません"),
                            {},
                            {},
                            number});
    }
}

void TlsGate::onDialErrors(QSslSocket* socket, const QList<QSslError>& errors, const QString& pin,
                           const QByteArray& number) {
    const QString presented = FingerprintOf(socket->peerCertificate());
    if (!pin.isEmpty() && presented == pin) {
        // The right key is not enough: a certificate with any other fault is refused even when its
        // fingerprint matches. Ignoring the errors lets the handshake go on to onDialEncrypted.
        if (OnlyUntrustedCertificateErrors(errors)) {
            socket->ignoreSslErrors(errors);
            return;
        }
        refusal_ = {QStringLiteral("受信側の証明書が使えません"),
                    errors.isEmpty() ? QString() : errors.front().errorString(),
                    {},
                    {},
                    number};
        return;
    }
    // Not ignored: the handshake ends here and the connection with it.
    if (presented.isEmpty()) {
        refusal_ = {QStringLiteral("受信側が鍵を示しませんでした"), {}, {}, {}, number};
        return;
    }
    refusal_ = {pin.isEmpty() ? QStringLiteral("受信側の鍵を確かめられないため、何も送らずに"
                                               "呼び出しをやめました")
                              : QStringLiteral("受信側の鍵が NETBOOK.DAT の指紋と違うため、何も"
                                               "送らずに呼び出しをやめました"),
                ReceiverKeyReason(pin, presented, number), presented, pin, number};
}

void TlsGate::onDialEncrypted(QSslSocket* socket, const QString& pin, const QByteArray& number) {
    // A handshake without errors would mean an authority vouched for the certificate: the pin
    // still decides.
    const QString presented = FingerprintOf(socket->peerCertificate());
    // An empty pin is refused as well: without a fingerprint to compare, no receiver is accepted.
    if (pin.isEmpty() || presented != pin) {
        refuseDial(socket, {QStringLiteral("受信側の鍵を確かめられないため、何も送らずに"
                                           "呼び出しをやめました"),
                            ReceiverKeyReason(pin, presented, number), presented, pin, number});
        return;
    }
    if (socket->sessionProtocol() < QSsl::TlsV1_3) {
        refuseDial(socket, {QStringLiteral("受信側との暗号化の手順が成り立ちませんでした"),
                            QStringLiteral("TLS 1.3 ではありません"),
                            {},
                            {},
                            number});
        return;
    }
    // Written before the hook runs, so that it is the first encrypted line and nothing of the
    // modem's can get ahead of it.
    socket->write(callLine());
    // The gate must stop listening before the modem takes over, or both would act on the same
    // signals.
    EndSetup(socket);
    hooks_.dialled(socket);
}

void TlsGate::refuseDial(QSslSocket* socket, DialRefusal refusal) {
    // Stored before the abort, which can emit signals at once whose handlers may ask for
    // refusal().
    refusal_ = std::move(refusal);
    socket->abort();
}

// --- Answering -------------------------------------------------------------------------------

void TlsGate::answer(QSslSocket* socket, qint64 nowMs) {
    // Has to be written before encryption starts, as the dialling side reads this line in the
    // clear.
    socket->write(ModemEngine::tlsLine());
    socket->setSslConfiguration(configuration());
    auto* setup = new QObject(socket);
    setup->setObjectName(QLatin1String(kSetupName));
    connect(socket, &QSslSocket::sslErrors, setup,
            [this, socket](const QList<QSslError>& errors) { onCallerErrors(socket, errors); });
    connect(socket, &QSslSocket::encrypted, setup, [this, socket] {
        // Besides opening the way for onCallerRead, the flag tells onCallerGone which notice fits.
        // The read follows at once because the caller's line may already be there.
        if (Pending* pending = pendingOf(socket)) pending->encrypted = true;
        onCallerRead(socket);
    });
    connect(socket, &QSslSocket::readyRead, setup, [this, socket] { onCallerRead(socket); });
    // A broken connection can raise both this and errorOccurred; the first one removes the pending
    // entry, so there is one notice at most.
    connect(socket, &QSslSocket::disconnected, setup, [this, socket] { onCallerGone(socket); });
    connect(socket, &QSslSocket::errorOccurred, setup, [this, socket] { onCallerGone(socket); });
    // A caller answered at 5000 ms has until 25000 ms for the whole setup, handshake and caller's
    // line together.
    pending_.push_back({socket, nowMs + kSetupLimitMs});
    // Comes last, so that the handlers and the pending entry are in place for the first signal.
    socket->startServerEncryption();
}

void TlsGate::onCallerErrors(QSslSocket* socket, const QList<QSslError>& errors) {
    const QString presented = FingerprintOf(socket->peerCertificate());
    const bool listed = !presented.isEmpty() && LoadCallers(callersPath_).find(presented);
    // Ignoring the errors only lets the handshake finish; onCallerRead checks the list again
    // before the modem gets the call.
    if (listed && OnlyUntrustedCertificateErrors(errors)) {
        socket->ignoreSslErrors(errors);
        return;
    }
    // Not ignored: the handshake ends, and nothing of the caller reaches the modem.
    QString notice;
    if (presented.isEmpty())
        notice = QStringLiteral("着信を断りました: 相手が鍵を示しませんでした");
    else if (!listed)
        notice = QStringLiteral("着信を断りました: CALLERS.DAT にない相手です\n相手の指紋: %1")
                     .arg(presented);
    else
        notice = QStringLiteral("着信を断りました: 相手の証明書が使えません (%1)")
                     .arg(errors.isEmpty() ? QString() : errors.front().errorString());
    // This cuts the gate's connections, so the handshake error that follows brings no second
    // notice.
    dropCaller(socket, notice);
}

void TlsGate::onCallerRead(QSslSocket* socket) {
    Pending* pending = pendingOf(socket);
    // Does nothing for a caller already dropped or handed on, or before the handshake is complete.
    if (!pending || !pending->encrypted) return;
    if (!socket->canReadLine()) {
        // An empty notice drops the caller without telling the user; a wrong line below is treated
        // the same way.
        if (socket->bytesAvailable() > kMaxSetupLineBytes) dropCaller(socket, {});
        return;
    }
    // The handshake may have ended without errors to judge (an authority vouched for the
    // certificate): the list decides all the same.
    const QString presented = FingerprintOf(socket->peerCertificate());
    if (presented.isEmpty() || !LoadCallers(callersPath_).find(presented)) {
        dropCaller(socket, QStringLiteral("着信を断りました: CALLERS.DAT にない相手です\n"
                                          "相手の指紋: %1")
                               .arg(presented));
        return;
    }
    if (socket->readLine(kMaxSetupLineBytes + 1) != callLine()) {
        dropCaller(socket, {});
        return;
    }
    // The pointer difference is the index in the vector. The entry goes before the hook runs, or
    // poll and dropAll could still close a connection that is now the modem's; pending must not be
    // used after this.
    pending_.erase(pending_.begin() + (pending - pending_.data()));
    EndSetup(socket);
    hooks_.caller(socket);
}

void TlsGate::onCallerGone(QSslSocket* socket) {
    const Pending* pending = pendingOf(socket);
    if (!pending) return;
    QString notice;
    // A caller lost before the handshake ended may not speak TLS at all; one lost after it has
    // probably rejected this side's key.
    if (!pending->encrypted) {
        notice = QStringLiteral(
            "着信を断りました: 相手は暗号化の手順を終えずに切断しました (相手のポートに tls "
            "がないかもしれません)");
    } else {
        notice = QStringLiteral(
                     "着信を断りました: 相手が呼び出しをやめました (相手の NETBOOK.DAT に、この "
                     "WirePost の指紋 %1 がないか、違う指紋があるのかもしれません)")
                     .arg(key_ ? key_->fingerprint : QString());
    }
    dropCaller(socket, notice);
}

// The one way out for a caller that is turned away. A second call for the same socket finds no
// entry and does nothing.
void TlsGate::dropCaller(QSslSocket* socket, const QString& notice) {
    Pending* pending = pendingOf(socket);
    if (!pending) return;
    pending_.erase(pending_.begin() + (pending - pending_.data()));
    // Done before the abort, whose disconnected signal would otherwise reach onCallerGone.
    EndSetup(socket);
    // This is the one hook that may be left unset; the other three are called without a test.
    if (!notice.isEmpty() && hooks_.callerRefused) hooks_.callerRefused(notice);
    // Not at once: this may run inside one of the socket's own signals.
    QMetaObject::invokeMethod(
        socket,
        [socket] {
            // The call is queued on the socket itself, so it is not run if the socket is deleted
            // first.
            socket->abort();
            socket->deleteLater();
        },
        Qt::QueuedConnection);
}

// Null once the caller has been handed on or dropped. The pointer goes into the vector and holds
// only until pending_ changes.
TlsGate::Pending* TlsGate::pendingOf(QSslSocket* socket) {
    for (Pending& pending : pending_)
        if (pending.socket == socket) return &pending;
    return nullptr;
}

void TlsGate::dropAll() {
    while (!pending_.empty()) dropCaller(pending_.front().socket, {});
}

void TlsGate::poll(qint64 nowMs) {
    for (size_t i = 0; i < pending_.size();) {
        // A deadline equal to nowMs has passed. Dropping erases the entry and the next one moves
        // to index i, so i advances only when the caller stays.
        if (pending_[i].deadlineMs <= nowMs) {
            dropCaller(pending_[i].socket,
                       QStringLiteral("着信を断りました: 相手が %1 秒のうちに呼び出しの手順を"
                                      "終えませんでした")
                           .arg(kSetupLimitMs / 1000));
        } else {
            ++i;
        }
    }
}

// The earliest deadline, by which poll is next needed: 25000 for callers due at 27000 and 25000,
// nullopt when none is waiting.
std::optional<qint64> TlsGate::nextDeadlineMs() const {
    std::optional<qint64> next;
    for (const Pending& pending : pending_)
        next = next ? std::min(*next, pending.deadlineMs) : pending.deadlineMs;
    return next;
}

}  // namespace wp
