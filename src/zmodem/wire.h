// ZMODEM wire constants: frame types, header flags, framing bytes, and the limits this engine
// keeps to. Shared by the encoder, the decoder, the sender and the receiver.
#pragma once

#include <array>
#include <cstdint>

namespace wp::zmodem {

inline constexpr std::uint8_t kZpad = '*';
inline constexpr std::uint8_t kZdle = 0x18;  // also CAN: five of them in a row abort
inline constexpr std::uint8_t kCan = 0x18;
inline constexpr std::uint8_t kXon = 0x11;
inline constexpr std::uint8_t kXoff = 0x13;
inline constexpr std::uint8_t kZbin16 = 'A';
inline constexpr std::uint8_t kZhex = 'B';
inline constexpr std::uint8_t kZbin32 = 'C';

// Ends of data subpackets (the byte after ZDLE).
enum class End : std::uint8_t {
    FrameEnd = 'h',  // ZCRCE: frame ends, a header follows
    Go = 'i',        // ZCRCG: more data follows, no answer
    Query = 'j',     // ZCRCQ: more data follows, ZACK wanted
    Wait = 'k',      // ZCRCW: frame ends, ZACK wanted
};

inline bool EndsFrame(End e) {
    return e == End::FrameEnd || e == End::Wait;
}
inline bool WantsAck(End e) {
    return e == End::Query || e == End::Wait;
}

enum Type : std::uint8_t {
    ZRQINIT = 0,
    ZRINIT,
    ZSINIT,
    ZACK,
    ZFILE,
    ZSKIP,
    ZNAK,
    ZABORT,
    ZFIN,
    ZRPOS,
    ZDATA,
    ZEOF,
    ZFERR,
    ZCRC,
    ZCHALLENGE,
    ZCOMPL,
    ZCAN,
    ZFREECNT,
    ZCOMMAND,
    ZSTDERR,
};

// Header byte positions: flags ZF3..ZF0 share the four bytes with the position ZP0..ZP3.
inline constexpr int kZF0 = 3, kZF1 = 2, kZF2 = 1, kZF3 = 0;

// ZRINIT ZF0 capabilities.
inline constexpr std::uint8_t kCanFdx = 0x01, kCanOvio = 0x02, kCanFc32 = 0x20, kEscCtl = 0x40;
// ZRINIT ZF1 bit that only this engine sets: "I take subpackets in which only ZDLE is
// escaped". Standard peers ignore it; a sender answers with kZfileMinimalEscapes in ZFILE ZF3.
inline constexpr std::uint8_t kRinitMinimalEscapes = 0x80;
inline constexpr std::uint8_t kZfileMinimalEscapes = 0x80;
// ZRINIT ZF1 bit that only this engine sets: "I take compressed file data" (compression.h).
// A sender that takes it up sets kZfileCompressed in ZF3 of each ZFILE whose data it packs.
inline constexpr std::uint8_t kRinitCompression = 0x40;
inline constexpr std::uint8_t kZfileCompressed = 0x40;
// ZRINIT ZF1 bit that only this engine sets: "between files I need no answer to ZFIN, and I take
// a file header that comes right behind the conversation's last line". A sender that has seen
// it ends a session with ZFIN carrying kZfinNoAnswer in ZF0 followed by "OO" and a CR, without
// waiting, and may send the next file's header before the peer's "GO!" (send_files.cpp).
inline constexpr std::uint8_t kRinitPipeline = 0x20;
inline constexpr std::uint8_t kZfinNoAnswer = 0x01;

// Largest data subpacket we send or accept; standard receivers refuse more.
inline constexpr int kMaxSubpacket = 8192;
// Largest subpacket we accept: compressed data puts one marker byte in front (compression.h).
inline constexpr int kMaxPackedSubpacket = kMaxSubpacket + 1;

using HeaderBytes = std::array<std::uint8_t, 4>;

inline HeaderBytes PositionBytes(std::uint32_t pos) {
    return {std::uint8_t(pos), std::uint8_t(pos >> 8), std::uint8_t(pos >> 16),
            std::uint8_t(pos >> 24)};
}
inline std::uint32_t PositionOf(const HeaderBytes& b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

}  // namespace wp::zmodem
