/*
 * Computes both checksums from tables built at compile time, so no start-up step or lock is
 * needed. Neither function keeps state: the register goes in and comes out, so a caller may feed
 * data in pieces and pass each result to the next call.
 */
#include "zmodem/crc.h"

#include <array>

namespace wp::zmodem {
namespace {

// Entry i is the register after byte i has passed through all eight shifts; i = 1 gives 0x1021.
constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

// Eight tables so that the 32-bit CRC of bulk data runs a word at a time ("slicing by 8"):
// on a fast line the checksum must not be what limits throughput.
using Crc32Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Crc32Tables MakeCrc32Tables() {
    Crc32Tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        t[0][i] = crc;
    }
    // t[k][i] is byte i followed by k zero bytes. It builds on t[0], which must be complete first.
    for (unsigned i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr auto kCrc16Table = MakeCrc16Table();
constexpr Crc32Tables kCrc32 = MakeCrc32Tables();

}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, std::size_t len, std::uint16_t crc) {
    for (std::size_t i = 0; i < len; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

std::uint32_t Crc32Update(const std::uint8_t* data, std::size_t len, std::uint32_t crc) {
    // The first byte has seven more after it, hence table 7, and the last uses table 0. Twenty
    // bytes take two rounds here and four steps in the loop below.
    while (len >= 8) {
        const std::uint32_t lo =
            crc ^ (std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 |
                   std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 24);
        crc = kCrc32[7][lo & 0xFF] ^ kCrc32[6][(lo >> 8) & 0xFF] ^ kCrc32[5][(lo >> 16) & 0xFF] ^
              kCrc32[4][lo >> 24] ^ kCrc32[3][data[4]] ^ kCrc32[2][data[5]] ^ kCrc32[1][data[6]] ^
              kCrc32[0][data[7]];
        data += 8;
        len -= 8;
    }
    while (len--) crc = (crc >> 8) ^ kCrc32[0][(crc ^ *data++) & 0xFF];
    return crc;
}

}  // namespace wp::zmodem
