// A real serial device (or any tty, such as a pty presented by the modem program) through
// Qt SerialPort.
//
// Carrier: a device with modem status lines reports DCD. A device without them (a pty: the
// status ioctls fail) cannot, and reading that as "carrier off" would end every call at once.
// There, carrier is taken from what the modem prints: on after "CONNECT", off after
// "NO CARRIER" and whenever the port is closed. Only the modem's result lines count (the word
// at the start of a line), never file data: while a file transfer runs, "NO CARRIER" counts
// only as a whole line, CR LF framed, that is the last thing received and is followed by
// silence (kResultQuietMs). File data that happens to hold those bytes is always followed by
// more of the transfer (at least the end of its subpacket); the modem, once it has said
// "NO CARRIER", says nothing more.
//
// Flow control: a device without status lines has no UART to pace either. XON/XOFF there
// would not stop anything local; the tty would send its own XOFF down the line as data and
// stall the far end. Software flow control is therefore applied only to devices with status
// lines; RTS/CTS is asked for as set.
#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QTimer>
#include <memory>

#include "line/line_backend.h"

namespace wp {

class SerialPortBackend final : public LineBackend {
  public:
    explicit SerialPortBackend(const QString& devicePath);
    ~SerialPortBackend() override;

    bool open(QString* error) override;
    void close() override;
    bool isOpen() const override;
    bool setLineSettings(const LineSettingsValue& settings, QString* error) override;
    bool setFlowControl(int mode, QString* error) override;
    bool write(const QByteArray& data, QString* error) override;
    qint64 bytesToWrite() const override;
    void purgeOutput() override;
    qint64 bytesAvailable() const override;
    QByteArray readAll() override;
    bool carrier() const override;
    QString description() const override { return path_; }
    bool softwareFlowControlActive() const override;
    void setTransferRunning(bool running) override;

    // The speeds a termios device runs at; others (14400, 28800) are refused.
    static bool IsStandardSpeed(int bps);

    // How long nothing may arrive after a "NO CARRIER" line during a transfer before it counts.
    static constexpr qint64 kResultQuietMs = 2000;

  private:
    void applySettings();
    void applyBothFlowControls();
    void pollPins();
    void watchResultWords(const QByteArray& chunk);
    void onError(QSerialPort::SerialPortError error);

    QString path_;
    std::unique_ptr<QSerialPort> port_;
    QTimer pinTimer_;
    LineSettingsValue settings_;
    int flow_ = 1;
    bool hasStatusLines_ = false;
    QSerialPort::PinoutSignals pins_;
    bool wordCarrier_ = false;
    bool transferRunning_ = false;
    bool overrunReported_ = false;  // one "data lost" event per burst of read errors
    QByteArray wordTail_;  // last bytes of the previous chunk, for words split across chunks
    bool wordTailFromStart_ = true;  // wordTail_ holds all the port received so far
    // During a transfer: the last bytes received, and whether they end in a "NO CARRIER" line
    // that waits for its silence (from lastReceivedMs_ on).
    QByteArray transferTail_;
    bool noCarrierPending_ = false;
    qint64 lastReceivedMs_ = 0;
    bool noCarrierConfirmed() const;
};

}  // namespace wp
