/*
 * Decides by CRC-32 whether a transfer may continue after kept bytes or the file is already there,
 * and works out the sender's answer. The checks that gate a request run again when its answer is
 * judged, so an answer alone proves nothing. SourceCrcInPieces carries position and register
 * between steps; its value is the answer only once done() holds.
 */
#include "zmodem/resume_check.h"

#include <algorithm>
#include <limits>

#include "zmodem/crc.h"

namespace wp::zmodem {
namespace {

constexpr qint64 kReadBytes = qint64{256} * 1024;

// The count of a ZCRC request travels in the header's 32 bits.
bool CountFits(qint64 bytes) {
    return bytes <= qint64(std::numeric_limits<std::uint32_t>::max());
}

}  // namespace

bool WorthAskingForCrc(const KeptPrefix& kept, qint64 offeredSize) {
    return kept.bytes > 0 && offeredSize >= kept.bytes && CountFits(kept.bytes);
}

bool WorthAskingForExistingCrc(const ExistingFile& existing, qint64 offeredSize) {
    return offeredSize >= 0 && existing.bytes == offeredSize && CountFits(offeredSize);
}

bool SameAsExisting(const ExistingFile& existing, qint64 offeredSize,
                    std::optional<std::uint32_t> answer) {
    return WorthAskingForExistingCrc(existing, offeredSize) && answer && *answer == existing.crc;
}

bool CoversWholeFile(qint64 count, qint64 size) {
    return count == 0 || (count > 0 && count >= size);
}

qint64 ResumePosition(const KeptPrefix& kept, qint64 offeredSize,
                      std::optional<std::uint32_t> answer) {
    if (!WorthAskingForCrc(kept, offeredSize) || !answer || *answer != kept.crc) return 0;
    return kept.bytes;
}

std::optional<std::uint32_t> SourcePrefixCrc(Source& source, qint64 count) {
    SourceCrcInPieces crc(count, source.size());
    while (!crc.done())
        if (!crc.step(source, kReadBytes)) return std::nullopt;
    return crc.value();
}

// An empty source gives end_ = 0: done() holds at once and value() is ~0xFFFFFFFF = 0.
SourceCrcInPieces::SourceCrcInPieces(qint64 count, qint64 size)
    : end_(count <= 0 ? size : std::min(count, size)) {}

bool SourceCrcInPieces::step(Source& source, qint64 maxBytes) {
    // stop is fixed before at_ moves; recomputed each round, it would let one step run to end_.
    for (const qint64 stop = std::min(end_, at_ + maxBytes); at_ < stop;) {
        const qint64 want = std::min(kReadBytes, stop - at_);
        // A short read fails too, since at_ advances by want.
        if (!source.read(at_, want, chunk_) || chunk_.size() != want) return false;
        reg_ = Crc32Update(reinterpret_cast<const std::uint8_t*>(chunk_.constData()),
                           size_t(chunk_.size()), reg_);
        at_ += want;
    }
    return true;
}

qint64 CrcAnswerWaitMs(qint64 count) {
    constexpr qint64 kCrcWaitMs = 10000;
    // For 1,000,000,000 bytes: 10000 + 5000 = 15000 ms.
    return kCrcWaitMs + std::max<qint64>(count, 0) / kSlowestCrcBytesPerMs;
}

}  // namespace wp::zmodem
