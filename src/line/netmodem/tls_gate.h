// TLS for the calls of a network modem entry with "tls": what happens on a connection between
// TCP's connect and the modem's dial or ring, on both sides.
//
// Theory of operation. Each copy has a key (own_key.h) and knows the others by fingerprint
// (fingerprint.h): the answering side lists its callers in CALLERS.DAT (callers.h), the
// dialling side pins the receiver of each number in NETBOOK.DAT (phone_book.h). Nothing
// depends on a certificate authority: each certificate is self-signed, verification of the
// peer is required (the handshake fails without a peer certificate), and the only errors ever
// ignored are those of a self-signed or untrusted certificate, and only once the peer's key
// has been found to be the pinned or a listed one.
//
//   answering                                    dialling
//   "NETMODEM TLS\n" in the clear          ->    (a plain modem answers NO CARRIER to it)
//   TLS 1.3 server, caller's certificate   <->   TLS 1.3 client, checks the pin
//   checks CALLERS.DAT
//                                          <-    "NETMODEM CALL\n", the first encrypted line
//   rings; the modem's status line and
//   the call follow, encrypted
//
// The caller's line tells the answering side that the caller has accepted its key too: in
// TLS 1.3 the server's handshake ends before the client has judged the server, so without it
// a receiver would ring for a caller that has already gone. A modem busy with a call says
// "NETMODEM BUSY\n" in the clear instead of offering TLS. A connection that does not reach the
// caller's line within kSetupLimitMs, or any other text, is dropped. Nothing from the caller
// reaches the modem before its ring, and nothing from the answering modem reaches the caller's
// modem before the pin matched.
#pragma once

#include <QList>
#include <QObject>
#include <QSslError>
#include <QSslSocket>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "line/netmodem/dial_refusal.h"
#include "line/netmodem/own_key.h"

namespace wp {

class TlsGate : public QObject {
  public:
    static constexpr qint64 kSetupLimitMs = 20'000;
    // Callers being set up at the same time; beyond it a caller hears BUSY.
    static constexpr int kMaxPendingCallers = 4;
    static QByteArray callLine() { return QByteArrayLiteral("NETMODEM CALL\n"); }

    struct Hooks {
        // The dialled side's key is the pinned one and the caller's line is on its way: the
        // connection is the modem's now (its status line follows).
        std::function<void(QSslSocket*)> dialled;
        // The dialled modem said BUSY (in the clear): the connection is the modem's now, with
        // that line to read.
        std::function<void(QSslSocket*)> dialledBusy;
        // A listed caller asks for the call; the connection is the modem's, or it must be
        // closed.
        std::function<void(QSslSocket*)> caller;
        // A caller was turned away: a notice for the user (lines separated by "\n").
        std::function<void(const QString&)> callerRefused;
    };

    explicit TlsGate(Hooks hooks);

    void setKey(const OwnKey& key) { key_ = key; }
    const std::optional<OwnKey>& key() const { return key_; }
    void setCallersPath(const QString& path) { callersPath_ = path; }

    // A connection this side dialled, connected in the clear. On failure the socket is aborted
    // and refusal() tells why.
    void dial(QSslSocket* socket, const QString& pin, const QByteArray& number);
    const DialRefusal& refusal() const { return refusal_; }
    void forgetRefusal() { refusal_ = {}; }

    // A connection from a caller; the gate holds it until it is handed on or dropped.
    void answer(QSslSocket* socket, qint64 nowMs);
    bool full() const { return static_cast<int>(pending_.size()) >= kMaxPendingCallers; }
    void dropAll();

    // Drops the callers past their limit.
    void poll(qint64 nowMs);
    std::optional<qint64> nextDeadlineMs() const;

  private:
    struct Pending {
        QSslSocket* socket;
        qint64 deadlineMs;
        bool encrypted = false;
    };

    QSslConfiguration configuration() const;
    void onDialOffer(QSslSocket* socket, const QByteArray& number);
    void onDialErrors(QSslSocket* socket, const QList<QSslError>& errors, const QString& pin,
                      const QByteArray& number);
    void onDialEncrypted(QSslSocket* socket, const QString& pin, const QByteArray& number);
    void refuseDial(QSslSocket* socket, DialRefusal refusal);
    void onCallerErrors(QSslSocket* socket, const QList<QSslError>& errors);
    void onCallerRead(QSslSocket* socket);
    void onCallerGone(QSslSocket* socket);
    void dropCaller(QSslSocket* socket, const QString& notice);
    Pending* pendingOf(QSslSocket* socket);

    Hooks hooks_;
    std::optional<OwnKey> key_;
    QString callersPath_;
    DialRefusal refusal_;
    std::vector<Pending> pending_;
};

// Whether errors are only those of a self-signed certificate or one from an unknown
// authority: what a pinned certificate always has, and all that may be ignored for it.
bool OnlyUntrustedCertificateErrors(const QList<QSslError>& errors);

}  // namespace wp
