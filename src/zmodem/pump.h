// The way a transfer's output reaches a port: the serial component and the tests' simulated
// line pump through PumpOutput over their own OutputPort.
//
// A pass: when the engine asks for a purge (it went back after an error, and what is queued is
// useless), the port drops what it still holds; then the port is handed output while it holds
// fewer than the engine's queueLimit() bytes. The caller ticks the engine every kTickMs and
// pumps after every tick, after every received chunk and whenever the port took bytes.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <limits>

namespace wp::zmodem {

// How often a caller ticks a running engine. The sender's margins (what it keeps queued beyond
// what the line carries, flow_policy.h) must cover the line's time between two ticks.
inline constexpr qint64 kTickMs = 50;

class OutputPort {
  public:
    virtual ~OutputPort() = default;
    // Bytes written to the port that have not left it yet (as far as the port can tell).
    virtual qint64 bytesQueued() const = 0;
    // Takes all of `bytes` (queueing what the device does not take at once); false when the
    // port failed.
    virtual bool write(const QByteArray& bytes) = 0;
    // Drops what is queued, as far as it can be reached.
    virtual void purge() = 0;
};

enum class PumpResult { Idle, Wrote, PortFailed };

// `Transfer` is an Engine or a FileTransfer: takePurgeRequest, queueLimit, takeOutput.
// `maxBytes` bounds what one pass hands over: a caller that writes between passes lets the
// line drain what the port took while the engine makes (and compresses) the next piece.
// An engine that hands over less than it was asked for has nothing more until something
// happens (an answer, a tick, the port taking bytes): the pass ends there.
template <typename Transfer>
PumpResult PumpOutput(Transfer& transfer, OutputPort& port,
                      qint64 maxBytes = std::numeric_limits<qint64>::max()) {
    if (transfer.takePurgeRequest()) port.purge();
    PumpResult result = PumpResult::Idle;
    for (qint64 handed = 0; handed < maxBytes;) {
        const qint64 room = transfer.queueLimit() - port.bytesQueued();
        if (room <= 0) return result;
        const qint64 asked = std::min(room, maxBytes - handed);
        QByteArray out = transfer.takeOutput(asked);
        if (out.isEmpty()) return result;
        handed += out.size();
        if (!port.write(out)) return PumpResult::PortFailed;
        result = PumpResult::Wrote;
        if (out.size() < asked) return result;
    }
    return result;
}

}  // namespace wp::zmodem
