// How a receive proves that the partial an earlier call left is the start of the file the
// sender offers now, before it continues after it. The receiver asks with ZCRC, its position
// field holding the number of bytes it has (a common extension; 0 asks for the whole file);
// the sender answers with ZCRC holding the CRC-32 of that many bytes of its file (or of the
// whole file, when it has fewer). The receiver continues only when the answer equals the CRC
// of what it has; no answer, a damaged one or another value means starting from 0. A sender
// that ignores the count and answers for the whole file can only match by chance (1 in 2^32)
// unless the kept bytes are the whole file.
//
// The same exchange proves that a file already stored under the wanted name is the one
// offered: without a kept partial, and with a file there of exactly the offered size, the
// receiver asks for the CRC of that whole size (0 for an empty file, which is the whole of
// it). A match is answered with ZSKIP: the receiver has the file. A sender that took part in
// such an exchange for its whole file reads that ZSKIP as "already there", not as a refusal.
#pragma once

#include <cstdint>
#include <optional>

#include "zmodem/file_io.h"

namespace wp::zmodem {

// Whether asking is worth it: something is kept, the sender's header gives a size it fits
// in, and the count fits the header's 32 bits.
bool WorthAskingForCrc(const KeptPrefix& kept, qint64 offeredSize);

// Whether to ask for the CRC of the whole of a file the receiver already holds under the wanted
// name (nothing kept): the offer gives a size, it is the existing file's, and it fits the
// header's 32 bits.
bool WorthAskingForExistingCrc(const ExistingFile& existing, qint64 offeredSize);

// Whether the sender's answer shows the existing file to be the offered one.
bool SameAsExisting(const ExistingFile& existing, qint64 offeredSize,
                    std::optional<std::uint32_t> answer);

// Whether a ZCRC request for `count` bytes asks for the CRC of all of a file of `size` bytes
// (0 asks for the whole file; a negative count is no request).
bool CoversWholeFile(qint64 count, qint64 size);

// Where the data starts, given the sender's answer (nullopt: none came).
qint64 ResumePosition(const KeptPrefix& kept, qint64 offeredSize,
                      std::optional<std::uint32_t> answer);

// The sender's answer to a ZCRC asking for `count` bytes: the CRC-32 of the first `count`
// bytes of the source (all of it when count is 0 or beyond its end). nullopt on a read error.
std::optional<std::uint32_t> SourcePrefixCrc(Source& source, qint64 count);

// The same answer worked out a piece at a time, so that a request for gigabytes never holds
// the sender's thread for seconds: each step() reads at most the bytes it is given.
class SourceCrcInPieces {
  public:
    SourceCrcInPieces(qint64 count, qint64 size);
    // Reads on; false on a read error.
    bool step(Source& source, qint64 maxBytes);
    bool done() const { return at_ >= end_; }
    std::uint32_t value() const { return ~reg_; }

  private:
    qint64 at_ = 0, end_ = 0;
    std::uint32_t reg_ = 0xFFFFFFFFu;
    QByteArray chunk_;
};

// How long the receiver waits for the answer to a request for the CRC of `count` bytes before
// it starts from 0: a few of its own repeats, and the time a sender reading at no less than
// kSlowestCrcBytesPerMs takes.
qint64 CrcAnswerWaitMs(qint64 count);
// A disk that is read from cold; a cached file goes some ten times faster.
inline constexpr qint64 kSlowestCrcBytesPerMs = qint64{200} * 1000;

}  // namespace wp::zmodem
