// Carries bytes between a pseudo-terminal and the network modem: what a serial program writes
// to the pty goes to the modem, what the modem answers or receives goes back to the pty.
//
// A pty has no DCD or RI line, so a serial program on it learns about carrier and rings from
// the result words alone ("CONNECT", "NO CARRIER", "RING"), which the modem prints as a real
// one does, also when the remote side ends the call.
//
// The modem's refusals (tls callers it does not know, receivers whose key is not pinned) go to
// standard error, one line each.
//
// The bridge holds a descriptor of the slave side open itself, so that the master never sees
// a hang-up between two programs that open and close the pty in turn.
#pragma once

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <memory>

#include "line/line_backend.h"

namespace wp {

class PtyBridge : public LineBackendListener {
  public:
    explicit PtyBridge(LineBackend& modem);
    ~PtyBridge() override;

    // Opens a pty in raw mode and links linkPath to its slave; false with a reason.
    bool open(const QString& linkPath, QString* error);
    // Removes the link (if it is still ours) and closes the pty.
    void close();
    QString slaveName() const { return slaveName_; }

    void onReadyRead() override;
    void onBytesWritten(qint64 count) override;
    // A caller turned away or a dial refused by a tls modem: what the serial program only
    // sees as NO CARRIER or nothing is said on standard error.
    void onLineEvent(int code, const QString& errorText) override;

  private:
    void readFromPty();
    void writeToPty();
    void passToModem();

    LineBackend& modem_;
    int master_ = -1;
    int slave_ = -1;
    QString slaveName_;
    QString linkPath_;
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    QByteArray toModem_;  // read from the pty, refused by a full modem queue
    QByteArray toPty_;    // from the modem, not yet taken by the pty
};

}  // namespace wp
