// The network modem as a line: the modem engine with its terminal side on the LineBackend
// interface and its network side on TCP. Incoming calls arrive on a listening socket while
// the port is open; one call at a time, a second caller is told BUSY.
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
#include "line/netmodem/pacer.h"

namespace wp {

// Why listening on address failed, for the user, from the socket's error and its own text.
QString ListenFailure(const NetAddress& address, QAbstractSocket::SocketError error,
                      const QString& systemText);

class NetModemBackend : public QObject, public LineBackend {
  public:
    static constexpr qint64 kMaxQueuedBytes = 1 << 20;
    static constexpr qint64 kMaxReceivedBytes = 256 * 1024;
    static constexpr qint64 kMaxTerminalBytes = 2 * kMaxReceivedBytes;
    // Unsent bytes in the TCP connection above which data mode stops taking terminal bytes.
    static constexpr qint64 kSocketHighWaterBytes = 64 * 1024;

    explicit NetModemBackend(const NetModemSpec& entry);
    ~NetModemBackend() override;

    // Where numbers are looked up (default: the phone book of the program directory).
    void setPhoneBookPath(const QString& path) { phoneBookPath_ = path; }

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
    void acceptIncoming();
    void watchCall(QTcpSocket* socket);
    void dropCall();
    static void closeGently(QTcpSocket* socket);
    void markClosed(QTcpSocket* socket);

    enum class Note { ReadyRead, Written, Ring, Carrier };
    void notify(Note note, qint64 count = 0);
    void deliverNotes();

    NetModemSpec spec_;
    QString phoneBookPath_;
    ModemEngine engine_;
    QTcpServer server_;
    QString listenError_;
    bool open_ = false;

    QPointer<QTcpSocket> call_;
    bool callClosed_ = false;  // the connection ended; reported once its bytes are read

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
    };
    std::vector<Pending> notes_;
    bool inPump_ = false;
    bool pumpAgain_ = false;
};

}  // namespace wp
