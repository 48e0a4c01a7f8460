/*
 * Builds outgoing ZMODEM bytes by appending to a buffer the caller passes in. setEscapes fills two
 * lookup tables, one for subpackets and one for binary headers, and AppendEscaped consults one of
 * them for each byte. Checksums are taken over the plain bytes and then escaped like the rest. The
 * CRC width must not change between a binary header and its subpackets, because the receiver reads
 * them with that header's CRC.
 */
#include "zmodem/encoder.h"

#include "zmodem/compression.h"
#include "zmodem/crc.h"

namespace wp::zmodem {
namespace {

void AppendHexByte(QByteArray& out, std::uint8_t b) {
    static const char digits[] = "0123456789abcdef";
    out.append(digits[b >> 4]);
    out.append(digits[b & 15]);
}

}  // namespace

void Encoder::setEscapes(Escapes escapes) {
    escape_.fill(false);
    escape_[kZdle] = true;
    if (escapes != Escapes::Minimal) {
        for (int c : {0x11, 0x13, 0x91, 0x93}) escape_[c] = true;
    }
    if (escapes == Escapes::Controls) {
        // Setting bit 7 as well covers 0x80 to 0x9F, so marking 0x0D also marks 0x8D.
        for (int c = 0; c < 0x20; ++c) escape_[c] = escape_[c | 0x80] = true;
        escape_[0x7F] = escape_[0xFF] = true;
    }
    // Copied last, then topped up: under Minimal, data escapes one byte value but headers escape
    // five.
    headerEscape_ = escape_;
    for (int c : {0x11, 0x13, 0x91, 0x93}) headerEscape_[c] = true;
}

void Encoder::AppendEscaped(QByteArray& out, const std::uint8_t* data, qsizetype len,
                            const std::array<bool, 256>& escape) {
    // Copy runs of plain bytes in one go; random data has an escape about every 50 bytes.
    qsizetype runStart = 0;
    // With only ZDLE marked, 41 18 42 becomes 41 18 58 42.
    for (qsizetype i = 0; i < len; ++i) {
        const std::uint8_t c = data[i];
        if (!escape[c]) continue;
        out.append(reinterpret_cast<const char*>(data + runStart), i - runStart);
        out.append(char(kZdle));
        // DEL gets a letter of its own, since flipping bit 6 would turn it into a plain '?'.
        if (c == 0x7F)
            out.append('l');
        else if (c == 0xFF)
            out.append('m');
        else
            out.append(char(c ^ 0x40));
        runStart = i + 1;
    }
    // Flushes what follows the last escape, or the whole input when nothing was escaped.
    out.append(reinterpret_cast<const char*>(data + runStart), len - runStart);
}

void Encoder::appendHex(QByteArray& out, Type type, const HeaderBytes& bytes) const {
    std::uint8_t raw[5] = {type, bytes[0], bytes[1], bytes[2], bytes[3]};
    const std::uint16_t crc = Crc16(raw, 5);
    // The literal is split because "\x18B" would be read as one hex escape.
    out.append(
        "**\x18"
        "B");
    for (std::uint8_t b : raw) AppendHexByte(out, b);
    AppendHexByte(out, std::uint8_t(crc >> 8));
    AppendHexByte(out, std::uint8_t(crc));
    out.append('\r');
    out.append(char(0x8A));
    if (type != ZACK && type != ZFIN) out.append(char(kXon));
}

void Encoder::appendBinary(QByteArray& out, Type type, const HeaderBytes& bytes) const {
    // Data for this frame must be packed after this call, or it belongs to the previous stream.
    if (type == ZDATA && compressor_) compressor_->restart();
    std::uint8_t raw[9] = {type, bytes[0], bytes[1], bytes[2], bytes[3]};
    qsizetype len = 5;
    out.append('*');
    out.append(char(kZdle));
    if (crc32_) {
        out.append(char(kZbin32));
        const std::uint32_t crc = Crc32(raw, 5);
        // CRC-32 goes low byte first, so 0x12345678 is sent as 78 56 34 12; CRC-16 goes high byte
        // first.
        for (int i = 0; i < 4; ++i) raw[len++] = std::uint8_t(crc >> (8 * i));
    } else {
        out.append(char(kZbin16));
        const std::uint16_t crc = Crc16(raw, 5);
        raw[len++] = std::uint8_t(crc >> 8);
        raw[len++] = std::uint8_t(crc);
    }
    AppendEscaped(out, raw, len, headerEscape_);
}

void Encoder::appendSubpacket(QByteArray& out, const char* data, qsizetype len, End end) const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    AppendEscaped(out, bytes, len, escape_);
    out.append(char(kZdle));
    out.append(char(end));
    const std::uint8_t endByte = std::uint8_t(end);
    std::uint8_t trailer[4];
    qsizetype trailerLen = 0;
    if (crc32_) {
        // The CRC covers the data and the end byte, but not the ZDLE between them. The register
        // runs through both and is complemented once.
        const std::uint32_t crc = ~Crc32Update(&endByte, 1, Crc32Update(bytes, len, 0xFFFFFFFFu));
        for (int i = 0; i < 4; ++i) trailer[trailerLen++] = std::uint8_t(crc >> (8 * i));
    } else {
        const std::uint16_t crc = Crc16(&endByte, 1, Crc16(bytes, len));
        trailer[trailerLen++] = std::uint8_t(crc >> 8);
        trailer[trailerLen++] = std::uint8_t(crc);
    }
    AppendEscaped(out, trailer, trailerLen, escape_);
    if (end == End::Wait) out.append(char(kXon));
}

QByteArray Encoder::AbortSequence() {
    // The decoder's abort takes five CANs, so three can be lost on the line.
    return QByteArray(8, char(kCan)) + QByteArray(10, '\b');
}

}  // namespace wp::zmodem
