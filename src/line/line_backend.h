// What the serial component needs of a line: a real serial device or the built-in network
// modem. A backend never blocks: writes are queued, reads return what has arrived, and it
// tells its listener when bytes arrive, when queued bytes leave, and when a status line changes
// or an error occurs.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "line/netmodem/dial_refusal.h"

namespace wp {

// Event codes of the serial component.
namespace LineCode {
inline constexpr int DataSent = 1;
inline constexpr int DataReceived = 2;
inline constexpr int CtsChanged = 3;
inline constexpr int DsrChanged = 4;
inline constexpr int CarrierChanged = 5;
inline constexpr int Ring = 6;
inline constexpr int EndOfFile = 7;
inline constexpr int FileTransfer = 100;
inline constexpr int Break = 1001;
inline constexpr int CtsTimeout = 1002;
inline constexpr int DsrTimeout = 1003;
inline constexpr int Framing = 1004;
inline constexpr int Overrun = 1006;
inline constexpr int CarrierTimeout = 1007;
inline constexpr int ReceiveOverflow = 1008;
inline constexpr int Parity = 1009;
inline constexpr int TransmitFull = 1010;
// The network modem turned a caller away before its ring (the text tells whom and why), or
// ended a dial before the call (lastDialRefusal tells why). Neither is an error of the line.
inline constexpr int CallRefused = 1101;
inline constexpr int DialRefused = 1102;
}  // namespace LineCode

class LineBackendListener {
  public:
    virtual ~LineBackendListener() = default;
    virtual void onReadyRead() = 0;                 // bytes wait in readAll()
    virtual void onBytesWritten(qint64 count) = 0;  // queued bytes have left
    // A status line changed (CtsChanged, DsrChanged, CarrierChanged, Ring) or an error
    // occurred (a 100x code, with a text that can be shown).
    virtual void onLineEvent(int code, const QString& errorText) = 0;
};

struct LineSettingsValue {
    int speed = 9600;   // bits per second
    char parity = 'n';  // 'n', 'o' or 'e'
    int dataBits = 8;   // 7 or 8
    int stopBits = 1;   // 1 or 2
};

class LineBackend {
  public:
    virtual ~LineBackend() = default;

    void setListener(LineBackendListener* listener) { listener_ = listener; }

    // Opens the line; false with a reason for the user, naming the device, when it is missing,
    // busy, not the user's to use, or no device at all.
    virtual bool open(QString* error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Refuses (false, with a reason) a speed or format the line cannot run. Settings made
    // while closed take effect at open.
    virtual bool setLineSettings(const LineSettingsValue& settings, QString* error) = 0;
    // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both.
    virtual bool setFlowControl(int mode, QString* error) = 0;

    // Queues all of data for transmission, or fails at once with a reason.
    virtual bool write(const QByteArray& data, QString* error) = 0;
    virtual qint64 bytesToWrite() const = 0;
    // Drops what is queued and not yet sent (a transfer restarting at an earlier position).
    virtual void purgeOutput() = 0;

    virtual qint64 bytesAvailable() const = 0;
    virtual QByteArray readAll() = 0;

    // True while the modem reports carrier (DCD).
    virtual bool carrier() const = 0;

    // What the line is, for the user: "/dev/ttyS0", "network modem 127.0.0.1:6401".
    virtual QString description() const = 0;

    // True while XON/XOFF flow control is in effect on the line, so that data must never
    // carry those two bytes raw.
    virtual bool softwareFlowControlActive() const { return false; }

    // While a file transfer runs, received bytes are file data, never the modem's words.
    virtual void setTransferRunning(bool /*running*/) {}

    // Why this line cannot take incoming calls (for example: the network modem's listening
    // address is in use), or empty when it can. Shown when the user starts a wait for a call.
    virtual QString incomingCallProblem() const { return {}; }

    // Where callers reach this line while it is open ("127.0.0.1:40123"): the network modem's
    // listening address. Empty for a device, whose callers dial the telephone line.
    virtual QString listeningAddress() const { return {}; }

    // True for the program's own network modem, false for a device with a modem behind it.
    virtual bool isNetworkModem() const { return false; }

    // Lines to show when a wait for a call starts: for a network modem over TLS its own
    // fingerprint and whom it lets in.
    virtual QStringList incomingCallNotes() const { return {}; }

    // Why the last dial ended before the call, when the line knows more than its result word;
    // empty otherwise.
    virtual DialRefusal lastDialRefusal() const { return {}; }

  protected:
    LineBackendListener* listener_ = nullptr;
};

}  // namespace wp
