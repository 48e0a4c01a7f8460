// ZMODEM headers as a test's peer sends them, and the header types found in a stream.
#pragma once

#include <QByteArray>
#include <vector>

#include "zmodem/decoder.h"
#include "zmodem/encoder.h"

namespace wp::zmodem::headers {

// A hex header carrying a position (or zeros).
inline QByteArray Hex(Type type, qint64 pos = 0) {
    QByteArray out;
    Encoder().appendHex(out, type, PositionBytes(std::uint32_t(pos)));
    return out;
}

// A receiver's ZRINIT: full duplex, overlapped I/O, 32-bit CRCs, nothing of this program's own.
inline QByteArray Zrinit() {
    HeaderBytes caps{};
    caps[kZF0] = kCanFdx | kCanOvio | kCanFc32;
    QByteArray out;
    Encoder().appendHex(out, ZRINIT, caps);
    return out;
}

// The types of the whole headers in `wire`, in order.
inline std::vector<int> HeaderTypes(const QByteArray& wire) {
    Decoder dec;
    std::vector<Event> events;
    dec.feed(wire, events);
    std::vector<int> types;
    for (const Event& e : events)
        if (e.kind == Event::Header) types.push_back(e.type);
    return types;
}

}  // namespace wp::zmodem::headers
