#include "zmodem/resume_check.h"

#include <algorithm>
#include <limits>

#include "zmodem/crc.h"

namespace wp::zmodem {
namespace {

constexpr qint64 kReadBytes = 256 * 1024;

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
    const qint64 size = source.size();
    const qint64 end = count <= 0 ? size : std::min(count, size);
    std::uint32_t reg = 0xFFFFFFFFu;
    QByteArray chunk;
    for (qint64 at = 0; at < end;) {
        const qint64 want = std::min(kReadBytes, end - at);
        if (!source.read(at, want, chunk) || chunk.size() != want) return std::nullopt;
        reg = Crc32Update(reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                          size_t(chunk.size()), reg);
        at += want;
    }
    return ~reg;
}

}  // namespace wp::zmodem
