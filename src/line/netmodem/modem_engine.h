// The network modem itself: a Hayes-compatible modem whose calls travel over TCP, as an object
// that never touches a socket, a timer or a clock.
//
// Theory of operation. The owner feeds it bytes from the terminal (the program on the serial
// side), events from the network (a call arrived, a dialled connection opened, bytes arrived,
// the connection closed) and the current time; after each call it takes back bytes for the
// terminal, bytes for the network and actions to carry out (dial, answer, hang up, and the
// ring and carrier events to raise). poll() must be called by nextDeadlineMs() at the latest.
//
// Command mode reads lines "AT..." ended by S3 (CR); a LF right after it is ignored. Results
// are CR LF word CR LF (V1) or a number and CR (V0), nothing with Q1. Data mode starts at
// "CONNECT" and passes every byte through unchanged, except the escape: the S2 character
// ('+') three times, with S12 fiftieths of a second (1 s) of silence before and after, returns
// to command mode with "OK". Escape characters are held back until the guard time after them
// shows whether they were an escape, so a peer never sees the "+++" of a hang-up.
//
// Between two modems the connection starts with one status line from the answering modem:
// "NETMODEM ANSWER" when it answers (data follows at once) or "NETMODEM BUSY" when it is in a
// call already. The caller prints CONNECT or BUSY accordingly, NO ANSWER when no answer comes
// within S7 seconds, and NO CARRIER when the connection fails or closes. A modem that takes
// calls only over TLS says "NETMODEM TLS" first instead (its owner deals with the TLS, see
// tls_gate.h); a modem that is not dialling over TLS itself answers NO CARRIER to it and tells
// its owner why.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "line/netmodem/net_address.h"

namespace wp {

struct ModemAction {
    enum class Kind {
        Dial,            // open a connection to address
        Answer,          // the ringing connection becomes the call
        HangUp,          // close the connection (dialling, ringing or connected)
        Ring,            // raise the ring event
        CarrierChanged,  // raise the carrier event; carrier() tells the new state
        PeerWantsTls,    // the dialled modem takes calls only over TLS (the dial has ended)
    };
    Kind kind;
    NetAddress address;  // for Dial
    QByteArray number;   // for Dial: the number looked up in the phone book; empty for an address
};

enum class ModemResult {
    Ok,
    Connect,
    Ring,
    NoCarrier,
    Error,
    NoDialtone,
    Busy,
    NoAnswer,
};

class ModemEngine {
  public:
    using PhoneBook = std::function<std::optional<NetAddress>(const QByteArray& number)>;

    static constexpr int kMaxCommandBytes = 256;  // a longer command line answers ERROR
    static constexpr int kRingIntervalMs = 2000;
    static constexpr int kMaxStatusLineBytes = 64;
    static QByteArray answerLine() { return QByteArrayLiteral("NETMODEM ANSWER\n"); }
    static QByteArray busyLine() { return QByteArrayLiteral("NETMODEM BUSY\n"); }
    static QByteArray tlsLine() { return QByteArrayLiteral("NETMODEM TLS\n"); }

    ModemEngine();

    void setPhoneBook(PhoneBook book) { phoneBook_ = std::move(book); }
    void setSpeed(int bitsPerSecond) { speed_ = bitsPerSecond; }
    int speed() const { return speed_; }

    // --- Terminal side
    void fromTerminal(QByteArrayView bytes, qint64 nowMs);
    // The same; data that cannot begin an escape is passed on sharing the caller's bytes.
    void fromTerminal(const QByteArray& bytes, qint64 nowMs);
    // The port closed (as a dropped DTR): any call ends, without a result.
    void terminalClosed(qint64 nowMs);

    // --- Network side
    // A caller connected; false when the modem cannot take it (the owner answers BUSY).
    bool incomingCall(qint64 nowMs);
    // The connection asked for by Dial is open (the status line is still to come).
    void outgoingConnected(qint64 nowMs);
    // Bytes from the current connection; only while acceptsNetworkData().
    void networkData(QByteArrayView bytes, qint64 nowMs);
    // The same; in data mode the terminal's bytes share the chunk instead of copying it.
    void networkData(const QByteArray& bytes, qint64 nowMs);
    // The current connection failed, was refused or closed.
    void networkClosed(qint64 nowMs);
    // False in the online command mode: the owner leaves bytes in the connection meanwhile.
    bool acceptsNetworkData() const;

    // --- Time
    void poll(qint64 nowMs);
    // The time poll() must next be called at; nullopt when nothing waits for time.
    std::optional<qint64> nextDeadlineMs() const;

    // --- Output
    QByteArray takeTerminalOutput() { return std::exchange(terminalOut_, {}); }
    QByteArray takeNetworkOutput() { return std::exchange(networkOut_, {}); }
    std::vector<ModemAction> takeActions() { return std::exchange(actions_, {}); }

    // --- State
    bool carrier() const { return call_ == Call::Connected; }
    bool inDataMode() const { return carrier() && dataMode_; }
    bool ringing() const { return call_ == Call::Ringing; }
    bool inCall() const { return call_ != Call::Idle; }
    int reg(int index) const { return s_.at(static_cast<size_t>(index)); }

  private:
    enum class Call { Idle, Dialling, Ringing, Connected };

    // Terminal bytes by mode.
    void commandByte(char c, qint64 nowMs);
    void dataByte(char c, qint64 nowMs);
    void flushHeldEscapes();
    // The command line (after "AT") once S3 ends it; in modem_commands.cpp.
    void executeLine(const QByteArray& line, qint64 nowMs);
    bool executeOne(const QByteArray& line, qsizetype& pos, qint64 nowMs, bool& finalSent);
    bool registerCommand(const QByteArray& line, qsizetype& pos);
    void dial(QByteArrayView dialString, qint64 nowMs);
    void answer(qint64 nowMs);
    void online(qint64 nowMs);

    void ring(qint64 nowMs);
    void statusByte(char c, qint64 nowMs);
    void connectCall(qint64 nowMs);
    // Ends the call: tells the owner to close the connection and drops carrier.
    void endCall();
    void result(ModemResult code);
    void resetRegisters();
    qint64 guardMs() const { return static_cast<qint64>(s_[12]) * 20; }

    PhoneBook phoneBook_;
    int speed_ = 9600;
    std::array<int, 32> s_{};
    bool echo_ = true;
    bool verbose_ = true;
    bool quiet_ = false;

    // Command line being received.
    enum class Scan { WaitA, WaitT, Line };
    Scan scan_ = Scan::WaitA;
    QByteArray line_;
    bool lineTooLong_ = false;
    bool afterTerminator_ = false;  // a LF right after S3 is ignored

    Call call_ = Call::Idle;
    bool dataMode_ = false;
    bool dialOpen_ = false;  // the dialled connection is open, its status line awaited
    QByteArray statusLine_;
    qint64 dialDeadlineMs_ = 0;
    qint64 nextRingMs_ = 0;

    // Escape detection in data mode.
    int heldEscapes_ = 0;
    qint64 lastDataMs_ = 0;
    qint64 lastEscapeMs_ = 0;

    QByteArray terminalOut_;
    QByteArray networkOut_;
    std::vector<ModemAction> actions_;
};

}  // namespace wp
