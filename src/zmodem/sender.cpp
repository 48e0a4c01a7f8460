#include "zmodem/sender.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "zmodem/compress_ahead.h"
#include "zmodem/resume_check.h"

namespace wp::zmodem {
namespace {

constexpr qint64 kResendMs = 4000;  // ZRQINIT, ZFILE and ZEOF unanswered this long
constexpr qint64 kFinResendMs = 2000;
constexpr int kFinTries = 3;  // then the session ends without the receiver's ZFIN
// A ZRINIT this soon after ZFILE (or within two round trips, on a line with a longer one) is a
// duplicate that crossed it, not a sign that the ZFILE was lost.
constexpr qint64 kDuplicateInitMs = 1000;
constexpr int kMaxErrorsAtOffset = 20;
constexpr qint64 kMinSubpacket = 512;
constexpr qint64 kStartSubpacket = 2048;
constexpr qint64 kGrowAfterCleanBytes = 32 * 1024;
constexpr qint64 kSlowGrowAfterCleanBytes = 64 * 1024;
// A line slower than this (every serial line) sizes its subpackets by its error rate.
constexpr qint64 kSlowLineRate = 256 * 1024;
constexpr qint64 kSubpacketCostBytes = 8;  // a subpacket's end and CRC, with escapes
// On a line this fast (none on a serial port) packing can set the pace: workers pack ahead
// what shrinks, and data that does not is tried less often.
constexpr qint64 kPackAheadLineRate = 1024 * 1024;
constexpr int kFastLineSkipLimit = 64;
// At a file's start: what a slow line takes for 2048-byte subpackets until its first error.
constexpr qint64 kCleanRunPrior = 512 * 1024;
constexpr qint64 kMaxWindowBytes = 16 * 1024 * 1024;
constexpr qint64 kMaxQueueBytes = 64 * 1024;
constexpr qint64 kFileHeaderKey = -1;  // the line meter's key for the ZRPOS that answers ZFILE
constexpr qint64 kLingerMs = 500;
// How long going back after an error takes to be answered, while no going back was answered
// yet: a line may hold data no purge reaches, and what we resend comes only after it.
constexpr qint64 kUnknownRecoveryMs = 1000;
constexpr qsizetype kMaxNameBytes = 1000;
// A ZCRC request is worked out this much per call (tick or output taken), some 5 ms of a core
// for a cached file: a request for the largest count, 4 GiB, is answered within about 13 s at
// two calls per 50 ms tick, inside the time our receiver waits for it (CrcAnswerWaitMs).
constexpr qint64 kCrcStepBytes = 8 * 1024 * 1024;

bool SentBySender(int type) {
    return type == ZRQINIT || type == ZSINIT || type == ZFILE || type == ZDATA || type == ZEOF ||
           type == ZCOMMAND;
}

}  // namespace

Sender::Sender(SourceQueue files, SenderOptions options)
    : files_(std::move(files)), options_(options) {}

bool Sender::blockMode() const {
    return !fullDuplex_ || !overlapIo_ || rxBufferBytes_ > 0;
}

void Sender::start(qint64 nowMs) {
    nowMs_ = lastHeardMs_ = lastBytesMs_ = phaseSinceMs_ = nowMs;
    progressed(nowMs);
    out_ += "rz\r";
    sendHex(ZRQINIT);
    resendAtMs_ = nowMs + kResendMs;
}

qint64 Sender::window() const {
    if (blockMode()) return kMaxWindowBytes;  // ZCRCW blocks pace themselves
    // The meter counts line bytes, the window file bytes: compressed data carries more of them.
    const qint64 lineWindow = meter_.window(2 * subpacket_);
    return compressor_ ? compressor_->fileBytesFor(lineWindow) : lineWindow;
}

qint64 Sender::queueLimit() const {
    // The port's queue follows what the line carries, never what the port took in start-up.
    const qint64 w = blockMode() ? kMaxWindowBytes : meter_.paceWindow(2 * subpacket_);
    return std::min(w + 1024, kMaxQueueBytes);
}

void Sender::takeCapabilities(const HeaderBytes& zrinit) {
    const std::uint8_t flags = zrinit[kZF0];
    crc32_ = flags & kCanFc32;
    fullDuplex_ = flags & kCanFdx;
    overlapIo_ = flags & kCanOvio;
    rxBufferBytes_ = zrinit[0] | zrinit[1] << 8;
    minimal_ =
        options_.allowMinimalEscapes && (zrinit[kZF1] & kRinitMinimalEscapes) && !(flags & kEscCtl);
    encoder_.setCrc32(crc32_);
    // Compressed data, when both sides offer it (compression.h).
    if (options_.allowCompression && (zrinit[kZF1] & kRinitCompression) && !compressor_)
        compressor_ = std::make_unique<SubpacketCompressor>();
    encoder_.setEscapes(flags & kEscCtl ? Escapes::Controls
                        : minimal_      ? Escapes::Minimal
                                        : Escapes::Standard);
}

void Sender::handleEvent(Event& e, qint64 nowMs) {
    if (e.kind == Event::Cancel)
        return fail(Failure::PeerCancelled, QStringLiteral("the receiver cancelled"), false);
    if (e.kind != Event::Header) return;  // damaged replies: the receiver repeats itself
    // Only what a receiver sends shows one is there: a line that echoes our own headers back
    // (a loopback, a modem in command mode) must not keep the session alive.
    if (!SentBySender(e.type)) lastHeardMs_ = nowMs;
    const qint64 pos = PositionOf(e.bytes);
    switch (e.type) {
        case ZRINIT:
            if (phase_ == Phase::WaitInit) {
                progressed(nowMs);  // the session begins
                takeCapabilities(e.bytes);
                nextFile(nowMs);
            } else if (phase_ == Phase::WaitEofAck || (phase_ == Phase::Data && eofSent_)) {
                // The file is stored. In the data phase this follows a ZRPOS that the
                // receiver sent before our last ZEOF reached it: what we resend is not needed.
                if (phase_ == Phase::Data) {
                    out_.clear();
                    purge_ = true;
                }
                progressed(nowMs);  // the file is stored
                doneBefore_ += size_;
                ackPos_ = 0;
                ++filesSent_;
                alreadyPresent_ = false;
                dropSource();
                nextFile(nowMs);
            } else if (phase_ == Phase::WaitPos &&
                       nowMs - phaseSinceMs_ >= std::max(kDuplicateInitMs, 2 * meter_.minRttMs())) {
                sendFileHeader(nowMs);  // the receiver did not get our ZFILE
            }
            return;
        case ZRPOS:
            if (phase_ == Phase::WaitPos) meter_.replied(kFileHeaderKey, nowMs);
            // The receiver asks again for where we just went back to when something we sent
            // before that (data, our ZEOF) reaches it: within a round trip of going back no
            // answer to the resent data can have come yet. Unless this round trip was shorter
            // than the shortest measured: then the resent data was damaged too, and the
            // receiver waits for it in vain. It shows as no answer where one is due.
            if (phase_ != Phase::WaitPos && pos == restartPos_ &&
                nowMs - restartMs_ < meter_.minRttMs() * 7 / 8) {
                repeatDoubted_ = true;
                return;
            }
            if (phase_ == Phase::WaitPos || phase_ == Phase::Data || phase_ == Phase::WaitEofAck) {
                // The file's start, or the receiver has more than it confirmed before.
                if (phase_ == Phase::WaitPos) {
                    crcJob_.reset();  // no answer is wanted any more
                    confirmed(std::clamp<qint64>(pos, 0, size_), nowMs);
                } else if (pos <= sendPos_) {
                    confirmed(pos, nowMs);
                }
                restartAt(pos, phase_ != Phase::WaitPos, nowMs);
            }
            return;
        case ZACK:
            if (phase_ == Phase::Data) onAck(pos, nowMs);
            return;
        case ZSKIP:
            if (phase_ != Phase::WaitPos) return;
            // After our CRC of the whole file the receiver found it to be the one it has.
            alreadyPresent_ = crcAnswered_ && CoversWholeFile(crcCount_, size_);
            progressed(nowMs);  // the file is settled
            if (alreadyPresent_) {
                ++filesAlreadyPresent_;
            } else if (options_.skipFails) {
                return fail(Failure::PeerEnded, QStringLiteral("the receiver refused the file"),
                            false);
            }
            dropSource();
            return nextFile(nowMs);
        case ZNAK:
            // A receiver that keeps asking while it takes nothing gets no more than a queue of
            // answers.
            if (headerQueueFull()) return;
            return resend(nowMs);
        case ZFIN:
            if (phase_ == Phase::WaitFin) return finishSession(nowMs);
            return fail(Failure::PeerEnded, QStringLiteral("the receiver ended the session"),
                        false);
        case ZCHALLENGE:
            if (headerQueueFull()) return;
            return sendHex(ZACK, e.bytes);
        case ZCRC:
            // The receiver holds part of the file and asks for the CRC of that prefix, or has
            // a file of this size under its name and asks for the CRC of all of it.
            if (phase_ == Phase::WaitPos) answerCrc(pos, nowMs);
            return;
        case ZABORT:
        case ZCAN:
            return fail(Failure::PeerCancelled, QStringLiteral("the receiver aborted"), false);
        case ZFERR:
            return fail(Failure::PeerCannotWrite,
                        QStringLiteral("the receiver could not write the file"), false);
        default:
            return;
    }
}

// One request per file is worked out: a repeat of it (our answer was lost, or is still being
// worked out) gets the same answer without reading the prefix once more, and a request for
// another count is not answered, so that a receiver cannot keep the sender reading gigabytes.
void Sender::answerCrc(qint64 count, qint64 nowMs) {
    if (crcCount_ < 0) {
        crcCount_ = count;
        crcJob_.emplace(count, size_);
        return stepCrc(nowMs);
    }
    if (count != crcCount_ || !crcAnswered_ || headerQueueFull()) return;
    sendCrc(nowMs);
}

void Sender::stepCrc(qint64 nowMs) {
    if (!crcJob_) return;
    // Still working on the receiver's request: not a reason to offer the file again.
    phaseSinceMs_ = nowMs;
    resendAtMs_ = nowMs + kResendMs;
    if (!crcJob_->step(*source_, kCrcStepBytes)) {
        crcJob_.reset();  // unreadable: the receiver then starts from 0, and the read fails
        return;
    }
    if (!crcJob_->done()) return;
    crc_ = crcJob_->value();
    crcJob_.reset();
    crcAnswered_ = true;
    sendCrc(nowMs);
}

void Sender::sendCrc(qint64 nowMs) {
    sendHex(ZCRC, PositionBytes(crc_));
    phaseSinceMs_ = nowMs;  // a ZRPOS, not a repeated ZFILE, is due now
    resendAtMs_ = nowMs + kResendMs;
}

void Sender::confirmed(qint64 pos, qint64 nowMs) {
    if (pos <= confirmedPos_) return;
    confirmedPos_ = pos;
    progressed(nowMs);
}

void Sender::dropSource() {
    if (ahead_) ahead_->cancel();  // it reads the file
    crcCount_ = -1;
    crcAnswered_ = false;
    crcJob_.reset();
    confirmedPos_ = -1;
    source_.reset();
}

void Sender::nextFile(qint64 nowMs) {
    dropSource();
    source_ = files_ ? files_() : nullptr;
    phaseSinceMs_ = nowMs;
    resendAtMs_ = nowMs + kFinResendMs;
    if (!source_) {
        phase_ = Phase::WaitFin;
        runningStatus_ = kClosing;
        sendHex(ZFIN);
        return;
    }
    size_ = source_->size();
    sendPos_ = ackPos_ = 0;
    eofSent_ = repeatDoubted_ = recovering_ = false;
    sendFileHeader(nowMs);
}

void Sender::sendFileHeader(qint64 nowMs) {
    phase_ = Phase::WaitPos;
    runningStatus_ = kStarting;
    phaseSinceMs_ = nowMs;
    resendAtMs_ = nowMs + kResendMs;
    HeaderBytes flags{};
    flags[kZF0] = 1;  // ZCBIN: binary, no conversion
    if (minimal_) flags[kZF3] = kZfileMinimalEscapes;
    if (compressor_) flags[kZF3] |= kZfileCompressed;
    sendBinary(ZFILE, flags);
    QByteArray info = source_->name().left(kMaxNameBytes);
    info.append('\0');
    info += QByteArray::number(size_) + ' ' + QByteArray::number(source_->modifiedSecs(), 8) +
            " 100644";
    info.append('\0');
    encoder_.appendSubpacket(out_, info.constData(), info.size(), End::Wait);
    // Nothing else is on its way: the answer shows the round trip.
    meter_.forgetExpected();
    meter_.expect(kFileHeaderKey, handedOut_ + out_.size());
}

void Sender::restartAt(qint64 pos, bool afterError, qint64 nowMs) {
    pos = std::clamp<qint64>(pos, 0, size_);
    repeatDoubted_ = false;
    if (afterError) {
        if (pos == errorPos_) {
            if (++errorsAtPos_ > kMaxErrorsAtOffset)
                return fail(Failure::LineErrors, QStringLiteral("too many errors on the line"),
                            true, false, nowMs);
        } else {
            errorPos_ = pos;
            errorsAtPos_ = 1;
        }
        restartPos_ = pos;
        restartMs_ = nowMs;
        recovering_ = true;
        lineErrorSeen_ = true;
        subpacket_ = std::max(kMinSubpacket, subpacket_ / 2);
        cleanBytes_ = cleanRun_ = 0;
        out_.clear();  // what we still hold is now useless, and so is what the port holds
        purge_ = true;
    } else {
        subpacket_ = kStartSubpacket;
        cleanRun_ = kCleanRunPrior;
    }
    phase_ = Phase::Data;
    runningStatus_ = kMoving;
    sendPos_ = ackPos_ = blockStart_ = queryPos_ = pos;
    frameOpen_ = waitingBlockAck_ = false;
    // The port was purged (or held nothing yet): reckon it empty from here.
    meter_.portEmptied(handedOut_ + out_.size(), nowMs, afterError);
}

void Sender::onAck(qint64 pos, qint64 nowMs) {
    if (pos > sendPos_ || pos <= ackPos_) return;  // stale, or not ours
    confirmed(pos, nowMs);
    ackPos_ = pos;
    repeatDoubted_ = false;  // the receiver took what we resent
    if (std::exchange(recovering_, false)) {
        // Rising at once, falling slowly: the longest of the recent ones decides.
        recoveryMs_ = std::max(nowMs - restartMs_, recoveryMs_ - recoveryMs_ / 8);
    }
    if (waitingBlockAck_ && pos == sendPos_) {
        waitingBlockAck_ = false;
        blockStart_ = pos;
    }
    meter_.replied(pos, nowMs);
}

qint64 Sender::outputAllowance() const {
    if (phase_ != Phase::Data) return std::numeric_limits<qint64>::max();
    return meter_.allowance(handedOut_, nowMs_);
}

void Sender::outputTaken(qint64 bytes) {
    meter_.handedOut(handedOut_, bytes, nowMs_);
}

void Sender::resend(qint64 nowMs) {
    switch (phase_) {
        case Phase::WaitInit:
            sendHex(ZRQINIT);
            break;
        case Phase::WaitPos:
            sendFileHeader(nowMs);
            break;
        case Phase::WaitEofAck:
            sendEof(nowMs);
            break;
        case Phase::WaitFin:
            sendHex(ZFIN);
            break;
        case Phase::Data:
            break;
    }
}

void Sender::handleTick(qint64 nowMs) {
    if (nowMs - lastHeardMs_ >= kPeerSilenceLimitMs)
        return fail(Failure::PeerSilent, QStringLiteral("the receiver does not answer"), true,
                    false, nowMs);
    if (stalled(nowMs))
        return fail(Failure::NoProgress,
                    QStringLiteral("the receiver confirms nothing new of the file"), true, false,
                    nowMs);
    if (phase_ == Phase::WaitPos) stepCrc(nowMs);
    if (repeatDoubted_ && (phase_ == Phase::Data || phase_ == Phase::WaitEofAck) &&
        meter_.answerOverdue(restartMs_, nowMs) &&
        nowMs - restartMs_ > (recoveryMs_ < 0 ? kUnknownRecoveryMs : 2 * recoveryMs_))
        return restartAt(restartPos_, true, nowMs);  // that request was meant after all
    if (phase_ == Phase::Data || nowMs < resendAtMs_) return;
    if (phase_ == Phase::WaitFin) {
        // The file is stored (ZRINIT came after ZEOF): a lost ZFIN costs nothing more.
        if (++finTries_ >= kFinTries) return finishSession(nowMs);
        resendAtMs_ = nowMs + kFinResendMs;
        sendHex(ZFIN);
        return;
    }
    resendAtMs_ = nowMs + kResendMs;
    resend(nowMs);
}

void Sender::produce(qint64 maxBytes) {
    if (phase_ == Phase::WaitPos) stepCrc(nowMs_);
    while (phase_ == Phase::Data && out_.size() < maxBytes) {
        if (sendPos_ >= size_ && !frameOpen_) return sendEof(nowMs_);
        // A full window waits for an acknowledgement, if one was asked for.
        if (waitingBlockAck_ || (sendPos_ - ackPos_ >= window() && ackPos_ < queryPos_)) return;
        if (!frameOpen_) {
            // A ZDATA header begins a new stream: the receiver restarts its decompressor.
            if (ahead_) ahead_->cancel();
            if (compressor_) compressor_->restart();
            sendBinary(ZDATA, PositionBytes(std::uint32_t(sendPos_)));
            frameOpen_ = true;
            blockStart_ = sendPos_;
        }
        if (!appendSubpacket()) return;
    }
}

void Sender::sizeSubpacket() {
    // On a slow line an error costs the line the time of the whole subpacket it hit: the size
    // that balances this against a subpacket's own cost is sqrt(cost x bytes between errors),
    // taken from the clean run since the last error, once the session has seen one. Until
    // then, and on a fast line (where an error costs its round trip far more than the
    // subpacket, while small subpackets cost processing), the size is the one set when the
    // sender went back (halved) and grown after kGrowAfterCleanBytes clean (on a slow line
    // after kSlowGrowAfterCleanBytes: there a first error costs the time of the subpacket it
    // hits): a clean line, the common one (error-correcting modems, cables), soon has the
    // largest subpackets.
    if (!lineErrorSeen_ || !slowLine()) return;
    qint64 size = kMinSubpacket;
    while (size < kMaxSubpacket && 4 * size * size <= kSubpacketCostBytes * cleanRun_) size *= 2;
    subpacket_ = size;
}

bool Sender::slowLine() const {
    const qint64 rate = meter_.rate();
    return rate > 0 && rate < kSlowLineRate;
}

bool Sender::appendSubpacket() {
    sizeSubpacket();
    const bool blocks = blockMode();
    const qint64 blockBytes = rxBufferBytes_ > 0 ? rxBufferBytes_ : subpacket_ * 4;
    qint64 n = std::min(subpacket_, size_ - sendPos_);
    if (blocks) n = std::min(n, blockStart_ + blockBytes - sendPos_);
    QByteArrayView payload;
    if (!payloadFor(n, payload)) return false;
    const bool last = sendPos_ + n >= size_;
    // Each subpacket asks for an acknowledgement on a slow line; on a fast one a few per round
    // trip are enough (they measure the line), and spare both sides thousands of small reads
    // and writes. In the last quarter of the window every one asks (the window shrinks when
    // the line slows down, and a lost acknowledgement is then made good by the next one).
    const qint64 w = window();
    const bool query = sendPos_ + n - queryPos_ >= meter_.ackSpacing(subpacket_, w) ||
                       sendPos_ + n - ackPos_ >= w - w / 4;
    End end = last ? End::FrameEnd : query ? End::Query : End::Go;
    if (!last && blocks && sendPos_ + n >= blockStart_ + blockBytes)
        end = End::Wait;
    else if (!last && blocks)
        end = End::Go;
    encoder_.appendSubpacket(out_, payload.data(), payload.size(), end);
    sendPos_ += n;
    if (end == End::Query || end == End::Wait) {
        meter_.expect(sendPos_, handedOut_ + out_.size());
        queryPos_ = sendPos_;
    }
    cleanBytes_ += n;
    cleanRun_ += n;
    const qint64 growAfter = slowLine() ? kSlowGrowAfterCleanBytes : kGrowAfterCleanBytes;
    if (cleanBytes_ >= growAfter && subpacket_ < kMaxSubpacket) {
        subpacket_ *= 2;
        cleanBytes_ = 0;
    }
    if (EndsFrame(end)) frameOpen_ = false;
    if (end == End::Wait) waitingBlockAck_ = true;
    return true;
}

bool Sender::readChunk(qint64 n) {
    if (source_->read(sendPos_, n, chunk_) && chunk_.size() == n) return true;
    if (!source_->unchanged()) {
        sourceChanged();
        return false;
    }
    fail(Failure::CannotRead, QStringLiteral("cannot read the file: %1").arg(source_->errorText()),
         true);
    return false;
}

void Sender::sourceChanged() {
    // The receiver hears that we cannot read the file (ZFERR): what it has is not the file.
    fail(Failure::SourceChanged, QStringLiteral("the file changed while it was sent"), true, true);
}

bool Sender::packAhead(bool already) const {
    // Only where packing may set the pace: a fast line that takes the largest subpackets. Once
    // packing ahead, only a line at half that rate takes it back (each change drops what the
    // workers packed ahead), and never after the file could not be read ahead in this frame.
    if (blockMode() || subpacket_ != kMaxSubpacket) return false;
    if (!already && ahead_ && ahead_->readFailed()) return false;
    return meter_.rate() >= (already ? kPackAheadLineRate / 2 : kPackAheadLineRate);
}

bool Sender::payloadFor(qint64 n, QByteArrayView& payload) {
    if (compressor_ && ahead_ && ahead_->active()) {
        if (!ahead_->atRegionStart() || (packAhead(true) && ahead_->lastRegionShrank())) {
            if (const auto packed = ahead_->take(sendPos_, n)) {
                compressor_->countPacked(packed->fileBytes, packed->payload.size());
                packedAhead_ += packed->fileBytes;
                payload = packed->payload;
                return true;
            }
        }
        // The line slowed down, a whole region did not shrink, or this is not the planned
        // subpacket. Inside a region the receiver is in the middle of a frame that only its
        // worker could go on with: this subpacket goes as it is, which restarts the stream.
        // Between regions a frame ended.
        const bool midRegion = !ahead_->atRegionStart();
        ahead_->cancel();
        compressor_->restart();
        if (!readChunk(n)) return false;
        payload = midRegion ? compressor_->packRaw(chunk_) : compressor_->pack(chunk_);
        return true;
    }
    if (!readChunk(n)) return false;
    if (!compressor_) {
        payload = chunk_;
        return true;
    }
    // A long file on a fast line, where the data shrinks: from the next subpacket on, workers
    // pack it ahead, region by region; this one ends the frame, so that the first region
    // begins a stream of its own.
    compressor_->setSkipLimit(meter_.rate() >= kPackAheadLineRate
                                  ? kFastLineSkipLimit
                                  : SubpacketCompressor::kDefaultSkipLimit);
    const qint64 rest = size_ - sendPos_ - n;
    const bool handOver =
        packAhead(false) && rest >= 2 * CompressAhead::kRegionBytes && compressor_->lastPacked();
    payload = compressor_->pack(chunk_, handOver);
    if (handOver) {
        if (!ahead_)
            ahead_ = std::make_unique<CompressAhead>(CompressAhead::WorkersForThisMachine());
        ahead_->start(source_.get(), sendPos_ + n, size_, subpacket_);
    }
    return true;
}

void Sender::sendEof(qint64 nowMs) {
    // Whatever was read, the file must still be the one opened when its end is first
    // announced. (A ZEOF said again follows data that was checked as it was read, or none.)
    if (!eofSent_ && !source_->unchanged()) return sourceChanged();
    phase_ = Phase::WaitEofAck;
    eofSent_ = true;
    runningStatus_ = kClosing;
    resendAtMs_ = nowMs + kResendMs;
    sendBinary(ZEOF, PositionBytes(std::uint32_t(size_)));
}

void Sender::finishSession(qint64 nowMs) {
    out_ += "OO";
    succeed();
    beginLinger(nowMs, kLingerMs);
}

}  // namespace wp::zmodem
