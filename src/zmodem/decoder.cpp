/*
 * Runs received bytes through a state machine that keeps its place between calls, so a header or
 * subpacket may be split anywhere. feedToEvent() moves plain data and noise in bulk and gives the
 * bytes that can change the state to feedByte(). A header goes through Hunt, Pad, Format and then
 * Hex or Binary; finishHeader() checks it and may open Data. A subpacket then alternates between
 * Data and DataEscape until an end code leads to Crc, where finishData() checks it. Damage on the
 * way leads back to Hunt.
 */
#include "zmodem/decoder.h"

#include "zmodem/crc.h"

namespace wp::zmodem {
namespace {

// The top bit is ignored, so 0x91 and 0x93 count as XON and XOFF too.
bool IsFlowByte(std::uint8_t c) {
    return (c & 0x7F) == kXon || (c & 0x7F) == kXoff;
}

// The value an escaped byte stands for, or -1 when the pair is no valid escape.
int Unescape(std::uint8_t c) {
    if (c == 'l') return 0x7F;
    if (c == 'm') return 0xFF;
    // Covers 0x40 to 0x5F and 0xC0 to 0xDF: 0x58 stands for 0x18. 'l' and 'm' lie outside and need
    // their own tests.
    if ((c & 0x60) == 0x40) return c ^ 0x40;
    return -1;
}

// Unescape() refuses these four codes, so an end can never be taken for an escaped byte.
bool IsEnd(std::uint8_t c) {
    return c >= 'h' && c <= 'k';
}

bool OpensData(Type t) {
    return t == ZDATA || t == ZFILE || t == ZSINIT;
}

}  // namespace

// The header and CRC fields are set up again on the way into their states, so they need no
// clearing here. canRun_ and the flow setting stay.
void Decoder::reset() {
    state_ = State::Hunt;
    data_.clear();
}

void Decoder::feed(QByteArrayView bytes, std::vector<Event>& events) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const std::size_t before = events.size();
        const qsizetype used = feedToEvent(bytes.sliced(done), events);
        // Offsets come back relative to the slice: 25 in a slice that begins at 40 becomes 65.
        for (std::size_t i = before; i < events.size(); ++i) events[i].after += done;
        done += used;
    }
}

qsizetype Decoder::feedToEvent(QByteArrayView bytes, std::vector<Event>& events) {
    const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* p = start;
    qsizetype n = bytes.size();
    while (n > 0) {
        const std::size_t before = events.size();
        if (state_ == State::Data && skipHexTrailer_) {
            // A hex header's CR, LF and XON come before the subpacket that follows it.
            while (n > 0 && (*p == 0x0d || *p == 0x8d || *p == 0x0a || *p == 0x8a || *p == 0x11)) {
                ++p;
                --n;
            }
            // The flag stays set when the bytes run out, as the line end may continue in the next
            // call.
            if (n > 0) skipHexTrailer_ = false;
        }
        if (state_ == State::Data) {
            const qsizetype used = feedDataRun(p, n, events);
            p += used;
            n -= used;
        } else if (state_ == State::Hunt) {
            const qsizetype skipped = skipHuntRun(p, n);
            p += skipped;
            n -= skipped;
        }
        // The byte a run stopped at goes through the state machine, which makes sure each round
        // uses at least one byte.
        if (n > 0 && events.size() == before) {
            feedByte(*p++, events);
            --n;
        }
        if (events.size() > before) {
            events.back().after = p - start;
            break;
        }
    }
    return p - start;
}

// The hot path: copies plain data bytes up to the next ZDLE or flow-control byte.
qsizetype Decoder::feedDataRun(const std::uint8_t* p, qsizetype n, std::vector<Event>& events) {
    qsizetype i = 0;
    while (i < n && p[i] != kZdle && (keepFlow_ || !IsFlowByte(p[i]))) ++i;
    if (i == 0) return 0;
    // The run is refused whole before it is copied, so data_ never grows past the limit.
    if (data_.size() + i > kMaxPackedSubpacket) {
        badData(events);
        return i;
    }
    data_.append(reinterpret_cast<const char*>(p), i);
    // These bytes bypass feedByte(), which otherwise ends a run of CANs.
    canRun_ = 0;
    return i;
}

// Between frames (line noise, or the rest of a stream the receiver asked to have again) only a
// ZPAD or a CAN can change anything: the bytes before the next one are skipped in one run.
qsizetype Decoder::skipHuntRun(const std::uint8_t* p, qsizetype n) {
    qsizetype i = 0;
    while (i < n && (p[i] & 0x7F) != kZpad && p[i] != kCan) ++i;
    if (i > 0) canRun_ = 0;
    return i;
}

void Decoder::badData(std::vector<Event>& events) {
    Event e{Event::BadData};
    events.push_back(std::move(e));
    data_.clear();
    state_ = State::Hunt;
}

int Decoder::hexValue(std::uint8_t c) const {
    c &= 0x7F;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void Decoder::feedByte(std::uint8_t c, std::vector<Event>& events) {
    // Counted ahead of the states, since the CANs of one abort may pass through several. ZDLE is
    // the same byte, so in Data the first two start and spoil an escape, and the rest arrive in
    // Hunt.
    canRun_ = (c == kCan) ? canRun_ + 1 : 0;
    if (canRun_ >= 5) {
        canRun_ = 0;
        reset();
        events.push_back(Event{Event::Cancel});
        return;
    }
    switch (state_) {
        case State::Hunt:
            if ((c & 0x7F) == kZpad) state_ = State::Pad;
            return;
        case State::Pad:
            // Repeated ZPADs are accepted, and flow bytes between them and the ZDLE are ignored.
            if ((c & 0x7F) == kZpad || IsFlowByte(c)) return;
            state_ = (c == kZdle) ? State::Format : State::Hunt;
            return;
        case State::Format:
            if (IsFlowByte(c)) return;
            format_ = c & 0x7F;
            headerLen_ = 0;
            hexNibble_ = -1;
            headerEscape_ = false;
            if (format_ == kZhex)
                state_ = State::Hex;
            else if (format_ == kZbin16 || format_ == kZbin32)
                state_ = State::Binary;
            else
                state_ = State::Hunt;
            return;
        case State::Hex:
        case State::Binary:
            headerByte(c, events);
            return;
        case State::Data:
            if (c == kZdle) {
                state_ = State::DataEscape;
            } else if (!IsFlowByte(c) || keepFlow_) {
                data_.append(char(c));  // only reached for flow bytes that count as data
            }
            return;
        case State::DataEscape: {
            if (IsFlowByte(c)) return;
            if (IsEnd(c)) {
                end_ = End(c);
                crcLen_ = 0;
                state_ = State::Crc;
                return;
            }
            const int v = Unescape(c);
            if (v < 0) return badData(events);
            if (data_.size() >= kMaxPackedSubpacket) return badData(events);
            data_.append(char(v));
            state_ = State::Data;
            return;
        }
        case State::Crc:
            if (IsFlowByte(c) && !keepFlow_) return;
            if (c == kZdle) {
                state_ = State::CrcEscape;
                return;
            }
            crc_[crcLen_++] = c;
            break;
        case State::CrcEscape: {
            if (IsFlowByte(c)) return;
            const int v = Unescape(c);
            if (v < 0) return badData(events);
            crc_[crcLen_++] = std::uint8_t(v);
            state_ = State::Crc;
            break;
        }
    }
    // Only the two CRC states get here; the others return above.
    if (crcLen_ == (dataCrc32_ ? 4 : 2)) finishData(events);
}

void Decoder::headerByte(std::uint8_t c, std::vector<Event>& events) {
    if (IsFlowByte(c)) return;
    if (state_ == State::Hex) {
        const int v = hexValue(c);
        if (v < 0) {
            events.push_back(Event{Event::BadHeader});
            state_ = State::Hunt;
            return;
        }
        // Digits come high half first: '3' then 'a' make 0x3A. Fourteen digits fill the seven
        // bytes.
        if (hexNibble_ < 0) {
            hexNibble_ = v;
            return;
        }
        header_[headerLen_++] = std::uint8_t(hexNibble_ << 4 | v);
        hexNibble_ = -1;
        if (headerLen_ == 7) finishHeader(events);
        return;
    }
    if (headerEscape_) {
        headerEscape_ = false;
        const int v = Unescape(c);
        if (v < 0) {
            events.push_back(Event{Event::BadHeader});
            state_ = State::Hunt;
            return;
        }
        c = std::uint8_t(v);
    } else if (c == kZdle) {
        headerEscape_ = true;
        return;
    }
    header_[headerLen_++] = c;
    // Five bytes of type and values, then a CRC of four or two.
    if (headerLen_ == (format_ == kZbin32 ? 9 : 7)) finishHeader(events);
}

void Decoder::finishHeader(std::vector<Event>& events) {
    bool ok;
    if (format_ == kZbin32) {
        const std::uint32_t crc = Crc32(header_, 5);
        // CRC-32 comes lowest byte first, CRC-16 below highest first. The cast keeps the top byte
        // from being shifted into the sign bit of an int.
        ok = (header_[5] | header_[6] << 8 | header_[7] << 16 | std::uint32_t(header_[8]) << 24) ==
             crc;
    } else {
        const std::uint16_t crc = Crc16(header_, 5);
        ok = ((header_[5] << 8) | header_[6]) == crc;
    }
    state_ = State::Hunt;
    // A type beyond the known range is refused even with a good CRC, so the cast below stays
    // within it.
    if (!ok || header_[0] > ZSTDERR) {
        events.push_back(Event{Event::BadHeader});
        return;
    }
    Event e{Event::Header};
    e.type = Type(header_[0]);
    e.bytes = {header_[1], header_[2], header_[3], header_[4]};
    e.crc32 = format_ == kZbin32;
    events.push_back(e);
    // Data follows binary headers, and a ZSINIT that some senders (sz -e) send in hex.
    if ((format_ != kZhex || e.type == ZSINIT) && OpensData(e.type)) {
        skipHexTrailer_ = format_ == kZhex;
        dataCrc32_ = e.crc32;
        data_.clear();
        state_ = State::Data;
        data_.reserve(kMaxPackedSubpacket);
    }
}

void Decoder::finishData(std::vector<Event>& events) {
    const auto* d = reinterpret_cast<const std::uint8_t*>(data_.constData());
    // The end code is part of the checksum, so a damaged one is caught as well as damaged data.
    const std::uint8_t endByte = std::uint8_t(end_);
    bool ok;
    if (dataCrc32_) {
        const std::uint32_t crc =
            ~Crc32Update(&endByte, 1, Crc32Update(d, std::size_t(data_.size()), 0xFFFFFFFFu));
        ok = (crc_[0] | crc_[1] << 8 | crc_[2] << 16 | std::uint32_t(crc_[3]) << 24) == crc;
    } else {
        const std::uint16_t crc = Crc16(&endByte, 1, Crc16(d, std::size_t(data_.size())));
        ok = ((crc_[0] << 8) | crc_[1]) == crc;
    }
    if (!ok) return badData(events);
    Event e{Event::Data};
    e.end = end_;
    e.data = std::move(data_);
    data_ = QByteArray();
    // Room is set aside only if another subpacket follows in this frame.
    if (!EndsFrame(end_)) data_.reserve(kMaxPackedSubpacket);
    events.push_back(std::move(e));
    state_ = EndsFrame(end_) ? State::Hunt : State::Data;
}

}  // namespace wp::zmodem
