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
// On a line this fast (none on a serial port) packing can set the pace: workers pack ahead
// what shrinks, and data that does not is tried less often.
constexpr qint64 kPackAheadLineRate = qint64{1024} * 1024;
constexpr int kFastLineSkipLimit = 64;
// Blocks acknowledged one at a time pace themselves: no window.
constexpr qint64 kMaxWindowBytes = qint64{16} * 1024 * 1024;
constexpr qint64 kFileHeaderKey = -1;  // the flow policy's key for the ZRPOS that answers ZFILE
constexpr qint64 kLingerMs = 500;
constexpr qsizetype kMaxNameBytes = 1000;
// File bytes are asked for in pieces this large, and kept asked for this far beyond the
// subpacket being made, so that the bytes are there when the line takes them.
constexpr qint64 kReadPieceBytes = qint64{64} * 1024;
constexpr qint64 kReadAheadBytes = qint64{64} * 1024;

bool SentBySender(int type) {
    return type == ZRQINIT || type == ZSINIT || type == ZFILE || type == ZDATA || type == ZEOF ||
           type == ZCOMMAND;
}

}  // namespace

Sender::Sender(SourceQueue files, SenderOptions options, std::shared_ptr<SourceReads> reads)
    : files_(std::move(files)),
      options_(options),
      reads_(reads ? std::move(reads) : ReadsWhenPolled()) {}

bool Sender::blockMode() const {
    return !fullDuplex_ || !overlapIo_ || rxBufferBytes_ > 0;
}

void Sender::start(qint64 nowMs) {
    nowMs_ = lastHeardMs_ = lastBytesMs_ = phaseSinceMs_ = nowMs;
    progressed(nowMs);
    if (options_.knownReceiver) {
        // The receiver of the call's earlier session: its capabilities are known, and the file
        // header goes at once, ahead of the receiver's start.
        takeCapabilities(*options_.knownReceiver);
        greetingDue_ = true;
        return nextFile(nowMs);
    }
    out_ += "rz\r";
    sendHex(ZRQINIT);
    resendAtMs_ = nowMs + kResendMs;
}

qint64 Sender::window() const {
    if (blockMode()) return kMaxWindowBytes;
    // The policy counts line bytes, the window file bytes: compressed data carries more of them.
    const qint64 lineWindow = flow_.window();
    return compressor_ ? compressor_->fileBytesFor(lineWindow) : lineWindow;
}

qint64 Sender::queueLimit() const {
    return blockMode() ? FlowPolicy::kMaxQueueBytes : flow_.queueLimit();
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
    pipelining_ = options_.allowPipelining && (zrinit[kZF1] & kRinitPipeline);
    receiverInit_ = zrinit;
}

// What each header from the receiver does, by phase: the first row that names the header and
// the phase applies; a pair that no row names is ignored (a duplicate, or a header that crossed
// ours). Guards that need more than the phase are in the handler, said in its comment.
struct Sender::HeaderRule {
    Type type;
    unsigned phases;  // bit (1 << Phase)
    void (Sender::*handle)(qint64 pos, const Event& e, qint64 nowMs);
};

namespace {
template <typename... Phases>
constexpr unsigned In(Phases... phases) {
    return ((1u << unsigned(phases)) | ...);
}
constexpr unsigned kAnyPhase = ~0u;
}  // namespace

const Sender::HeaderRule Sender::kHeaderRules[] = {
    // The session begins: capabilities, then the first file's ZFILE.
    {ZRINIT, In(Phase::WaitInit), &Sender::beginSession},
    // The file is stored (in a data phase only once our ZEOF went out): the next file.
    {ZRINIT, In(Phase::WaitEofAck, Phase::Sending, Phase::WaitBlockAck), &Sender::fileStored},
    // Our ZFILE was lost (unless the ZRINIT is a duplicate that crossed it).
    {ZRINIT, In(Phase::WaitPos), &Sender::initWhileOffering},
    {ZRPOS, In(Phase::WaitPos), &Sender::startData},
    // An error: go back (unless the request is a repeat about data sent before going back).
    {ZRPOS, In(Phase::Sending, Phase::WaitBlockAck, Phase::WaitEofAck), &Sender::goBack},
    // Data confirmed, also once our ZEOF is out: a receiver still working through what the port
    // took shows progress so.
    {ZACK, In(Phase::Sending, Phase::WaitBlockAck, Phase::WaitEofAck), &Sender::acknowledged},
    {ZSKIP, In(Phase::WaitPos), &Sender::skipped},
    {ZCRC, In(Phase::WaitPos), &Sender::crcRequested},
    {ZNAK, kAnyPhase, &Sender::resendRequested},
    {ZFIN, In(Phase::WaitFin), &Sender::receiverFinished},
    {ZFIN, kAnyPhase, &Sender::receiverEnded},
    {ZCHALLENGE, kAnyPhase, &Sender::challenged},
    {ZABORT, kAnyPhase, &Sender::aborted},
    {ZCAN, kAnyPhase, &Sender::aborted},
    {ZFERR, kAnyPhase, &Sender::cannotWrite},
};

void Sender::handleEvent(Event& e, qint64 nowMs) {
    if (e.kind == Event::Cancel)
        return fail(Failure::PeerCancelled, QStringLiteral("the receiver cancelled"), false);
    if (e.kind != Event::Header) return;  // damaged replies: the receiver repeats itself
    // Only what a receiver sends shows one is there: a line that echoes our own headers back
    // (a loopback, a modem in command mode) must not keep the session alive.
    if (!SentBySender(e.type)) lastHeardMs_ = nowMs;
    const unsigned phase = In(phase_);
    for (const HeaderRule& rule : kHeaderRules) {
        if (rule.type != e.type || !(rule.phases & phase)) continue;
        return (this->*rule.handle)(PositionOf(e.bytes), e, nowMs);
    }
}

void Sender::beginSession(qint64, const Event& e, qint64 nowMs) {
    progressed(nowMs);  // the session begins
    takeCapabilities(e.bytes);
    nextFile(nowMs);
}

void Sender::fileStored(qint64, const Event&, qint64 nowMs) {
    if (phase_ != Phase::WaitEofAck) {
        if (!file_.eofSent) return;  // a duplicate of the ZRINIT that began the session
        // The ZRPOS that took us back was sent before our last ZEOF reached the receiver:
        // what we resend is not needed.
        out_.clear();
        purge_ = true;
    }
    progressed(nowMs);  // the file is stored
    doneBefore_ += file_.size;
    file_.ackPos = 0;
    ++filesSent_;
    alreadyPresent_ = false;
    dropSource();
    nextFile(nowMs);
}

void Sender::offerAgain(qint64, const Event&, qint64 nowMs) {
    // A ZRINIT this soon after ZFILE (or within two round trips) is a duplicate that crossed it.
    if (nowMs - phaseSinceMs_ >= std::max(kDuplicateInitMs, 2 * flow_.minRttMs()))
        sendFileHeader(nowMs);  // the receiver did not get our ZFILE
}

void Sender::initWhileOffering(qint64 pos, const Event& e, qint64 nowMs) {
    // Our file header went before the receiver started: its first ZRINIT greets, and says
    // nothing of the header. Later ones are measured from it.
    if (std::exchange(greetingDue_, false)) {
        phaseSinceMs_ = nowMs;
        return;
    }
    offerAgain(pos, e, nowMs);
}

void Sender::startData(qint64 pos, const Event&, qint64 nowMs) {
    flow_.replied(kFileHeaderKey, nowMs);
    dropCrc();  // no answer is wanted any more
    confirmed(std::clamp<qint64>(pos, 0, file_.size), nowMs);
    restartAt(pos, false, nowMs);
}

void Sender::goBack(qint64 pos, const Event&, qint64 nowMs) {
    // The receiver asks again for where we just went back to when something we sent before
    // that (data, our ZEOF) reaches it: within a round trip of going back no answer to the
    // resent data can have come yet. Unless this round trip was shorter than the shortest
    // measured: then the resent data was damaged too, and the receiver waits for it in vain.
    // It shows as no answer where one is due (handleTick).
    if (pos == file_.restartPos && flow_.repeatTooSoon(file_.restartMs, nowMs)) {
        file_.repeatDoubted = true;
        return;
    }
    // The receiver may have more than it confirmed before.
    if (pos <= file_.sendPos) confirmed(pos, nowMs);
    restartAt(pos, true, nowMs);
}

void Sender::acknowledged(qint64 pos, const Event&, qint64 nowMs) {
    if (pos > file_.sendPos || pos <= file_.ackPos) return;  // stale, or not ours
    confirmed(pos, nowMs);
    file_.ackPos = pos;
    file_.repeatDoubted = false;  // the receiver took what we resent
    if (std::exchange(file_.recovering, false)) flow_.recovered(file_.restartMs, nowMs);
    if (phase_ == Phase::WaitBlockAck && pos == file_.sendPos) {
        phase_ = Phase::Sending;
        file_.blockStart = pos;
    }
    flow_.replied(pos, nowMs);
}

void Sender::skipped(qint64, const Event&, qint64 nowMs) {
    // After our CRC of the whole file the receiver found it to be the one it has.
    alreadyPresent_ = file_.crcAnswered && CoversWholeFile(file_.crcCount, file_.size);
    progressed(nowMs);  // the file is settled
    if (alreadyPresent_) {
        ++filesAlreadyPresent_;
    } else if (options_.skipFails) {
        return fail(Failure::PeerEnded, QStringLiteral("the receiver refused the file"), false);
    }
    dropSource();
    nextFile(nowMs);
}

void Sender::crcRequested(qint64 pos, const Event&, qint64 nowMs) {
    // The receiver holds part of the file and asks for the CRC of that prefix, or has a file
    // of this size under its name and asks for the CRC of all of it. Its ZRPOS then answers
    // more than our ZFILE: not a round trip.
    flow_.forgetExpected();
    answerCrc(pos, nowMs);
}

void Sender::resendRequested(qint64, const Event&, qint64 nowMs) {
    // A receiver that keeps asking while it takes nothing gets no more than a queue of answers.
    if (headerQueueFull()) return;
    resend(nowMs);
}

void Sender::receiverFinished(qint64, const Event&, qint64 nowMs) {
    finishSession(nowMs);
}

void Sender::receiverEnded(qint64, const Event&, qint64) {
    fail(Failure::PeerEnded, QStringLiteral("the receiver ended the session"), false);
}

void Sender::challenged(qint64, const Event& e, qint64) {
    if (headerQueueFull()) return;
    sendHex(ZACK, e.bytes);
}

void Sender::aborted(qint64, const Event&, qint64) {
    fail(Failure::PeerCancelled, QStringLiteral("the receiver aborted"), false);
}

void Sender::cannotWrite(qint64, const Event&, qint64) {
    fail(Failure::PeerCannotWrite, QStringLiteral("the receiver could not write the file"), false);
}

// One request per file is worked out: a repeat of it (our answer was lost, or is still being
// worked out) gets the same answer without reading the prefix once more, and a request for
// another count is not answered, so that a receiver cannot keep the sender reading gigabytes.
void Sender::answerCrc(qint64 count, qint64 nowMs) {
    if (file_.crcCount < 0) {
        file_.crcCount = count;
        file_.crcAsked = true;
        reads_->ask({ReadRequest::Kind::PrefixCrc, source_.get(), 0, count});
        return stepCrc(nowMs);
    }
    if (count != file_.crcCount || !file_.crcAnswered || headerQueueFull()) return;
    sendCrc(nowMs);
}

void Sender::stepCrc(qint64 nowMs) {
    if (!file_.crcAsked) return;
    // Still working on the receiver's request: not a reason to offer the file again.
    phaseSinceMs_ = nowMs;
    resendAtMs_ = nowMs + kResendMs;
    takeReads();  // answers once the CRC is worked out (crcWorkedOut)
}

void Sender::crcWorkedOut(const ReadResult& result) {
    if (!std::exchange(file_.crcAsked, false)) return;
    if (!result.ok) return;  // unreadable: the receiver then starts from 0, and the read fails
    file_.crc = result.crc;
    file_.crcAnswered = true;
    sendCrc(nowMs_);
}

void Sender::dropCrc() {
    if (std::exchange(file_.crcAsked, false)) reads_->cancel();
}

void Sender::sendCrc(qint64 nowMs) {
    sendHex(ZCRC, PositionBytes(file_.crc));
    phaseSinceMs_ = nowMs;  // a ZRPOS, not a repeated ZFILE, is due now
    resendAtMs_ = nowMs + kResendMs;
}

void Sender::confirmed(qint64 pos, qint64 nowMs) {
    if (pos <= file_.confirmedPos) return;
    file_.confirmedPos = pos;
    progressed(nowMs);
}

void Sender::dropSource() {
    if (ahead_) ahead_->cancel();  // it reads the file
    file_.crcAsked = false;
    dropReads();  // nothing reads the file after this
    source_.reset();
}

void Sender::nextFile(qint64 nowMs) {
    dropSource();
    source_ = files_ ? files_() : nullptr;
    phaseSinceMs_ = nowMs;
    resendAtMs_ = nowMs + kFinResendMs;
    if (!source_) return endSession(nowMs);
    // Nothing of the file before carries over: not its errors, not its recovery, not its CRC.
    file_ = FileState{};
    file_.size = source_->size();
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
    info += QByteArray::number(file_.size) + ' ' + QByteArray::number(source_->modifiedSecs(), 8) +
            " 100644";
    info.append('\0');
    encoder_.appendSubpacket(out_, info.constData(), info.size(), End::Wait);
    // Nothing else is on its way: the answer shows the round trip.
    flow_.forgetExpected();
    flow_.expect(kFileHeaderKey, handedOut_ + out_.size());
}

void Sender::restartAt(qint64 pos, bool afterError, qint64 nowMs) {
    pos = std::clamp<qint64>(pos, 0, file_.size);
    file_.repeatDoubted = false;
    if (afterError) {
        if (pos == file_.errorPos) {
            if (++file_.errorsAtPos > kMaxErrorsAtOffset)
                return fail(Failure::LineErrors, QStringLiteral("too many errors on the line"),
                            true, false, nowMs);
        } else {
            file_.errorPos = pos;
            file_.errorsAtPos = 1;
        }
        file_.restartPos = pos;
        file_.restartMs = nowMs;
        file_.recovering = true;
        out_.clear();  // what we still hold is now useless, and so is what the port holds
        purge_ = true;
    }
    phase_ = Phase::Sending;
    runningStatus_ = kMoving;
    file_.sendPos = file_.ackPos = file_.blockStart = file_.queryPos = pos;
    file_.frameOpen = false;
    if (ahead_) ahead_->cancel();  // the workers stop reading and packing what is not wanted
    // The port was purged (or held nothing yet): reckon it empty from here.
    flow_.restarted(handedOut_ + out_.size(), afterError, nowMs);
}

qint64 Sender::outputAllowance() const {
    if (!inData()) return std::numeric_limits<qint64>::max();
    return flow_.allowance(handedOut_, nowMs_);
}

void Sender::outputTaken(qint64 bytes) {
    flow_.handedOut(handedOut_, bytes, nowMs_);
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
        case Phase::Sending:
        case Phase::WaitBlockAck:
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
    if (file_.repeatDoubted && (inData() || phase_ == Phase::WaitEofAck) &&
        flow_.doubtedRepeatMeant(file_.restartMs, nowMs))
        return restartAt(file_.restartPos, true, nowMs);  // that request was meant after all
    if (inData() || nowMs < resendAtMs_) return;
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
    while (phase_ == Phase::Sending && out_.size() < maxBytes) {
        if (file_.sendPos >= file_.size && !file_.frameOpen) return sendEof(nowMs_);
        // A full window waits for an acknowledgement, if one was asked for.
        if ((file_.sendPos - file_.ackPos >= window() && file_.ackPos < file_.queryPos)) return;
        if (!file_.frameOpen) {
            // A ZDATA header begins a new stream: the receiver restarts its decompressor.
            if (ahead_) ahead_->cancel();
            if (compressor_) compressor_->restart();
            sendBinary(ZDATA, PositionBytes(std::uint32_t(file_.sendPos)));
            file_.frameOpen = true;
            file_.blockStart = file_.sendPos;
        }
        if (!appendSubpacket()) return;
    }
}

bool Sender::appendSubpacket() {
    const qint64 subpacket = flow_.subpacket();
    const bool blocks = blockMode();
    const qint64 blockBytes = rxBufferBytes_ > 0 ? rxBufferBytes_ : subpacket * 4;
    qint64 n = std::min(subpacket, file_.size - file_.sendPos);
    if (blocks) n = std::min(n, file_.blockStart + blockBytes - file_.sendPos);
    QByteArrayView payload;
    if (!payloadFor(n, payload)) return false;
    const bool last = file_.sendPos + n >= file_.size;
    const bool query = flow_.asksForAck(file_.sendPos + n - file_.queryPos,
                                        file_.sendPos + n - file_.ackPos, window());
    End end = last ? End::FrameEnd : query ? End::Query : End::Go;
    if (!last && blocks && file_.sendPos + n >= file_.blockStart + blockBytes)
        end = End::Wait;
    else if (!last && blocks)
        end = End::Go;
    encoder_.appendSubpacket(out_, payload.data(), payload.size(), end);
    file_.sendPos += n;
    if (end == End::Query || end == End::Wait) {
        flow_.expect(file_.sendPos, handedOut_ + out_.size());
        file_.queryPos = file_.sendPos;
    }
    flow_.carried(n);
    if (EndsFrame(end)) file_.frameOpen = false;
    if (end == End::Wait) phase_ = Phase::WaitBlockAck;
    return true;
}

bool Sender::readChunk(qint64 n) {
    // Anywhere but on from the last subpacket (a ZRPOS, subpackets the packer made): what was
    // read or asked ahead is of no use.
    if (file_.sendPos != read_.pos + read_.used) {
        dropReads();
        read_.pos = read_.askedEnd = file_.sendPos;
    }
    askAhead(n);
    takeReads();
    if (read_.bytes.size() - read_.used >= n) {
        chunk_ = QByteArrayView(read_.bytes).sliced(read_.used, n);
        read_.used += n;
        return true;
    }
    if (!read_.failed || read_.failed->request.offset >= file_.sendPos + n) return false;
    if (read_.failed->changed) {
        sourceChanged();
        return false;
    }
    fail(Failure::CannotRead,
         QStringLiteral("cannot read the file: %1").arg(read_.failed->errorText), true);
    return false;
}

void Sender::askAhead(qint64 n) {
    // Sent bytes go once a piece's worth is behind us.
    if (read_.used >= kReadPieceBytes) {
        read_.bytes.remove(0, read_.used);
        read_.pos += read_.used;
        read_.used = 0;
    }
    const qint64 wanted = std::min(file_.size, file_.sendPos + n + kReadAheadBytes);
    while (!read_.failed && read_.askedEnd < wanted) {
        const qint64 length = std::min(kReadPieceBytes, file_.size - read_.askedEnd);
        reads_->ask({ReadRequest::Kind::Data, source_.get(), read_.askedEnd, length});
        read_.askedEnd += length;
    }
}

void Sender::takeReads() {
    while (std::optional<ReadResult> result = reads_->poll()) {
        switch (result->request.kind) {
            case ReadRequest::Kind::Data:
                // Pieces come in the order asked; after one that failed none are asked.
                if (read_.failed) break;
                if (!result->ok) {
                    read_.failed = std::move(result);
                    break;
                }
                read_.bytes += result->data;
                break;
            case ReadRequest::Kind::PrefixCrc:
                crcWorkedOut(*result);
                break;
            case ReadRequest::Kind::Unchanged:
                read_.unchanged = result->ok;
                break;
        }
    }
}

void Sender::dropReads() {
    reads_->cancel();
    read_ = ReadAhead{};
    chunk_ = {};
}

std::optional<bool> Sender::sourceUnchanged() {
    if (!read_.checkAsked) {
        read_.checkAsked = true;
        reads_->ask({ReadRequest::Kind::Unchanged, source_.get()});
    }
    takeReads();
    return read_.unchanged;
}

void Sender::sourceChanged() {
    // The receiver hears that we cannot read the file (ZFERR): what it has is not the file.
    fail(Failure::SourceChanged, QStringLiteral("the file changed while it was sent"), true, true);
}

bool Sender::packAhead(bool already) const {
    // Only where packing may set the pace: a fast line that takes the largest subpackets. Once
    // packing ahead, only a line at half that rate takes it back (each change drops what the
    // workers packed ahead), and never after the file could not be read ahead in this frame.
    if (blockMode() || flow_.currentSubpacket() != kMaxSubpacket) return false;
    if (!already && ahead_ && ahead_->readFailed()) return false;
    return flow_.rate() >= (already ? kPackAheadLineRate / 2 : kPackAheadLineRate);
}

bool Sender::payloadFor(qint64 n, QByteArrayView& payload) {
    if (compressor_ && ahead_ && ahead_->active()) {
        if (!ahead_->atRegionStart() || (packAhead(true) && ahead_->lastRegionShrank())) {
            const CompressAhead::Taken taken = ahead_->take(file_.sendPos, n);
            if (taken.outcome == CompressAhead::Outcome::Packed) {
                compressor_->countPacked(taken.fileBytes, taken.payload.size());
                packedAhead_ += taken.fileBytes;
                payload = taken.payload;
                return true;
            }
            // Its worker is on it: nothing goes until the read service wakes our caller.
            if (taken.outcome == CompressAhead::Outcome::NotYet) return false;
        }
        // The line slowed down, a whole region did not shrink, this is not the planned
        // subpacket, or its region could not be read (which ended the plan). Inside a region
        // the receiver is in the middle of a frame that only its worker could go on with: this
        // subpacket goes as it is, which restarts the stream. Between regions a frame ended.
        const bool midRegion = !ahead_->atRegionStart();
        if (ahead_->active()) ahead_->cancel();  // readFailed() stays for the rest of the frame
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
    compressor_->setSkipLimit(flow_.rate() >= kPackAheadLineRate
                                  ? kFastLineSkipLimit
                                  : SubpacketCompressor::kDefaultSkipLimit);
    const qint64 rest = file_.size - file_.sendPos - n;
    const bool handOver =
        packAhead(false) && rest >= 2 * CompressAhead::kRegionBytes && compressor_->lastPacked();
    payload = compressor_->pack(chunk_, handOver);
    if (handOver) {
        if (!ahead_) ahead_ = reads_->packAhead();
        ahead_->start(source_, file_.sendPos + n, file_.size, flow_.currentSubpacket());
    }
    return true;
}

void Sender::sendEof(qint64 nowMs) {
    // Whatever was read, the file must still be the one opened when its end is first
    // announced. (A ZEOF said again follows data that was checked as it was read, or none.)
    if (!file_.eofSent) {
        const std::optional<bool> same = sourceUnchanged();
        if (!same) return;  // asked: produce() comes back when it is answered
        if (!*same) return sourceChanged();
    }
    phase_ = Phase::WaitEofAck;
    file_.eofSent = true;
    runningStatus_ = kClosing;
    resendAtMs_ = nowMs + kResendMs;
    sendBinary(ZEOF, PositionBytes(std::uint32_t(file_.size)));
}

void Sender::endSession(qint64 nowMs) {
    if (pipelining_) {
        // Every file is confirmed, so nothing is left to wait for. The conversation's next
        // line follows at once: the CR after "OO" ends the line of whatever of this the
        // receiver takes for text (a damaged header), so that its next line stays clear.
        HeaderBytes flags{};
        flags[kZF0] = kZfinNoAnswer;
        sendHex(ZFIN, flags);
        out_ += "OO\r";
        succeed();
        return beginLinger(nowMs, kLingerMs);
    }
    phase_ = Phase::WaitFin;
    runningStatus_ = kClosing;
    sendHex(ZFIN);
}

void Sender::finishSession(qint64 nowMs) {
    out_ += "OO";
    succeed();
    beginLinger(nowMs, kLingerMs);
}

}  // namespace wp::zmodem
