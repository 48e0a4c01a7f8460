// How a receive proves that the partial an earlier call left is the start of the file the
// sender offers now, before it continues after it. The receiver asks with ZCRC, its position
// field holding the number of bytes it has (a common extension; 0 asks for the whole file);
// the sender answers with ZCRC holding the CRC-32 of that many bytes of its file (or of the
// whole file, when it has fewer). The receiver continues only when the answer equals the CRC
// of what it has; no answer, a damaged one or another value means starting from 0. A sender
// that ignores the count and answers for the whole file can only match by chance (1 in 2^32)
// unless the kept bytes are the whole file.
#pragma once

#include <cstdint>
#include <optional>

#include "zmodem/file_io.h"

namespace wp::zmodem {

// Whether asking is worth it: something is kept, the sender's header gives a size it fits
// in, and the count fits the header's 32 bits.
bool WorthAskingForCrc(const KeptPrefix& kept, qint64 offeredSize);

// Where the data starts, given the sender's answer (nullopt: none came).
qint64 ResumePosition(const KeptPrefix& kept, qint64 offeredSize,
                      std::optional<std::uint32_t> answer);

// The sender's answer to a ZCRC asking for `count` bytes: the CRC-32 of the first `count`
// bytes of the source (all of it when count is 0 or beyond its end). nullopt on a read error.
std::optional<std::uint32_t> SourcePrefixCrc(Source& source, qint64 count);

}  // namespace wp::zmodem
