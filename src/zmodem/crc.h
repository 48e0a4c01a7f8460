// The two checksums that guard ZMODEM headers and data: CRC-16 (polynomial 0x1021, as XMODEM)
// and CRC-32 (the common reflected 0xEDB88320 one, initial value and result complemented).
#pragma once

#include <cstddef>
#include <cstdint>

namespace wp::zmodem {

// CRC-16 of `len` bytes continuing from `crc` (start with 0).
std::uint16_t Crc16(const std::uint8_t* data, std::size_t len, std::uint16_t crc = 0);

// CRC-32 register update, without the final complement: start with 0xFFFFFFFF and
// complement the result yourself (ZMODEM sends ~crc).
std::uint32_t Crc32Update(const std::uint8_t* data, std::size_t len, std::uint32_t crc);

inline std::uint32_t Crc32(const std::uint8_t* data, std::size_t len) {
    return ~Crc32Update(data, len, 0xFFFFFFFFu);
}

}  // namespace wp::zmodem
