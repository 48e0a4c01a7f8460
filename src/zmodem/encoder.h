// Turns headers and data into ZMODEM bytes: hex and binary headers, ZDLE escaping with a
// chosen escape set, data subpackets with their CRC, and the abort sequence.
#pragma once

#include <QByteArray>
#include <array>

#include "zmodem/wire.h"

namespace wp::zmodem {

class SubpacketCompressor;

// Which bytes get a ZDLE escape. ZDLE itself always does.
enum class Escapes {
    Minimal,   // ZDLE only: between two copies of this engine on a line without XON/XOFF
    Standard,  // ZDLE and XON/XOFF with either parity: what every standard receiver needs
    Controls,  // every control byte (the receiver asked with ESCCTL)
};

class Encoder {
  public:
    explicit Encoder(Escapes escapes = Escapes::Standard) { setEscapes(escapes); }
    void setEscapes(Escapes escapes);
    void setCrc32(bool on) { crc32_ = on; }
    bool crc32() const { return crc32_; }

    // Appends a hex header (what receivers send; CR LF and, except after ZACK/ZFIN, XON).
    void appendHex(QByteArray& out, Type type, const HeaderBytes& bytes) const;
    // Appends a binary header with CRC-16 or CRC-32 as set.
    void appendBinary(QByteArray& out, Type type, const HeaderBytes& bytes) const;
    // Appends one data subpacket: escaped data, ZDLE + end, escaped CRC.
    void appendSubpacket(QByteArray& out, const char* data, qsizetype len, End end) const;

    // Restarts this compressor's stream with each ZDATA header. The engine's sender does not
    // use it: it owns its compressor and restarts it where it begins a frame. Kept for the
    // compressed-data fuzz target, which packs its data outside any sender.
    void setCompressor(SubpacketCompressor* compressor) { compressor_ = compressor; }

    // Eight CAN (abort) followed by ten backspaces to erase them from a terminal screen.
    static QByteArray AbortSequence();

  private:
    static void AppendEscaped(QByteArray& out, const std::uint8_t* data, qsizetype len,
                              const std::array<bool, 256>& escape);

    std::array<bool, 256> escape_{};        // data subpackets
    std::array<bool, 256> headerEscape_{};  // binary headers: never fewer than the standard set
    bool crc32_ = false;
    SubpacketCompressor* compressor_ = nullptr;  // not owned
};

}  // namespace wp::zmodem
