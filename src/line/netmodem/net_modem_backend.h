// The network modem as a line: the modem engine with its terminal side on the LineBackend
// interface and its network side on TCP. Incoming calls arrive on a listening socket while
// the port is open; one call at a time, a second caller is told BUSY. An entry with "tls"
// takes and makes calls over TLS only (tls_gate.h), with the key of its key directory.
//
// Every buffer is bounded: write() refuses more than kMaxQueuedBytes waiting to be sent, and
// bytes from the peer stay in the TCP connection (the peer's sending stalls) while more than
// kMaxReceivedBytes wait for readAll(). The modem's own words for a program that does not read
// (echo, results, RING after RING of a caller) stop at kMaxTerminalBytes; beyond it they are
// lost, as in a modem whose buffer overflows.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <vector>

#include "line/line_backend.h"
#include "line/netmodem/modem_engine.h"
#include "line/netmodem/net_address.h"
#include "line/netmodem/own_key.h"
#include "line/netmodem/pacer.h"
#include "line/netmodem/phone_book.h"
#include "line/netmodem/tls_gate.h"

namespace wp {

// Why listening on address failed, for the user, from the socket's error and its own text.
QString ListenFailure(const NetAddress& address, QAbstractSocket::SocketError error,
                      const QString& systemText);

// Lets the system probe a call that has been quiet a while, so a vanished peer ends it, and
// sends what the program writes at once, as a modem passes each byte on (without it a short line
// written right after another waits for the peer's delayed acknowledgement, some 40 ms).
void TuneCallSocket(QTcpSocket* socket);

// Takes each connection as a QSslSocket when its modem speaks TLS, so TLS can start on it.
class CallServer : public QTcpServer {
  public:
    bool tls = false;

  protected:
    void incomingConnection(qintptr descriptor) override;
};

class NetModemBackend final : public QObject, public LineBackend {
  public:
    static constexpr qint64 kMaxQueuedBytes = 1 << 20;
    static constexpr qint64 kMaxReceivedBytes = qint64{256} * 1024;
    static constexpr qint64 kMaxTerminalBytes = 2 * kMaxReceivedBytes;
    // Unsent bytes in the TCP connection above which data mode stops taking terminal bytes.
    static constexpr qint64 kSocketHighWaterBytes = qint64{64} * 1024;

    explicit NetModemBackend(const NetModemSpec& entry);
    ~NetModemBackend() override;

    // Where numbers are looked up (default: the phone book of the program directory).
    void setPhoneBookPath(const QString& path) { phoneBookPath_ = path; }
    // Where a tls entry keeps its key and CALLERS.DAT (default: the program directory).
    void setKeyDir(const QString& dir) { keyDir_ = dir; }
    // This modem's fingerprint once a tls entry is open; empty otherwise.
    QString fingerprint() const;
    // Why a tls entry has no key ("" when it has one or is no tls entry); set by open().
    QString keyProblem() const;

    bool open(QString* error) override;
    void close() override;
    bool isOpen() const override { return open_; }
    bool setLineSettings(const LineSettingsValue& settings, QString* error) override;
    bool setFlowControl(int mode, QString* error) override;
    bool write(const QByteArray& data, QString* error) override;
    qint64 bytesToWrite() const override { return outQueue_.size(); }
    void purgeOutput() override { outQueue_.clear(); }
    qint64 bytesAvailable() const override { return inQueue_.size(); }
    QByteArray readAll() override;
    bool carrier() const override { return engine_.carrier(); }
    QString description() const override;

    // Why incoming calls cannot arrive ("" while listening or closed).
    QString listenError() const { return listenError_; }
    QString incomingCallProblem() const override { return listenError_; }
    // The port calls arrive on (the system's choice when the entry asked for port 0).
    quint16 listeningPort() const;
    QString listeningAddress() const override;
    bool isNetworkModem() const override { return true; }
    QStringList incomingCallNotes() const override;
    DialRefusal lastDialRefusal() const override { return dialRefusal_; }

  private:
    void pump();
    void pumpOnce(qint64 nowMs);
    void feedTerminal(qint64 nowMs);
    void feedNetwork(qint64 nowMs);
    void applyOutput(qint64 nowMs);
    void releasePaced(qint64 nowMs);
    void carryOut(const ModemAction& action);
    void rescheduleTick(qint64 nowMs);

    static void ReportListening(const NetAddress& address);
    QString keyDir() const;
    void openKey();
    std::optional<NetAddress> lookUp(const QByteArray& number);
    void dial(const ModemAction& action);
    void dialTls(const ModemAction& action);
    void refuseDial(const DialRefusal& refusal);
    void explainEndedTlsDial();
    void takeTlsCaller(QSslSocket* socket);
    void acceptIncoming();
    void watchCall(QTcpSocket* socket);
    void dropCall();
    static void closeGently(QTcpSocket* socket);
    void markClosed(QTcpSocket* socket);

    enum class Note { ReadyRead, Written, Ring, Carrier, CallRefused, DialRefused };
    void notify(Note note, qint64 count = 0, const QString& text = {});
    void deliverNotes();

    NetModemSpec spec_;
    QString phoneBookPath_;
    QString keyDir_;
    ModemEngine engine_;
    CallServer server_;
    QString listenError_;
    std::optional<KeyProblem> keyProblem_;
    bool open_ = false;
    TlsGate gate_;
    DialRefusal dialRefusal_;
    // The dial ends without a connection at the next pass (a refusal before connecting).
    bool failDial_ = false;
    // The phone book's answer for the number being dialled.
    QByteArray lookedUpNumber_;
    PhoneBookLookup lookup_;

    QPointer<QTcpSocket> call_;
    bool callClosed_ = false;  // the connection ended; reported once its bytes are read
    // The connection is the modem's: its bytes are read (a TLS dial's only once the pin held).
    bool callReady_ = true;

    QByteArray outQueue_;  // from the terminal, not yet through the modem
    QByteArray inPaced_;   // for the terminal, held to the line speed
    QByteArray inQueue_;   // for the terminal, ready for readAll()
    Pacer outPacer_;
    Pacer inPacer_;

    QTimer tick_;
    QTimer noteTimer_;
    struct Pending {
        Note note;
        qint64 count;
        QString text;
    };
    std::vector<Pending> notes_;
    bool inPump_ = false;
    bool pumpAgain_ = false;
};

}  // namespace wp
