#include "zmodem/receiver.h"

#include <QList>
#include <cerrno>

#include "zmodem/resume_check.h"

namespace wp::zmodem {
namespace {

constexpr qint64 kInitResendMs = 3000;   // ZRINIT again when no file comes
constexpr qint64 kDataSilenceMs = 3000;  // a quiet line inside a file: ask again
constexpr qint64 kAskAgainMs = 1000;     // at most one ZRPOS per this time on damaged headers
constexpr qint64 kFinWaitMs = 2000;      // after the file: wait this long for ZFIN, per ZRINIT
constexpr int kLateInits = 3;
// After our ZFIN: wait this long for "OO", or for the sender's ZFIN again should our answer have
// been lost. The sender asks again after 2 s, and a delayed line's round trip comes on top: a
// shorter wait ends just before that second ZFIN arrives, which then falls into the text.
constexpr qint64 kOoWaitMs = 3500;
constexpr qint64 kCrcAskAgainMs = 3000;  // ZCRC again when no answer comes
// The sender repeats its ZFIN (ours was lost) a few times; each of the first ones moves the end
// of the wait for "OO", later ones are only answered, so that a sender cannot hold us for ever.
constexpr int kLateFins = 3;

constexpr qint64 kLargestFileSize = qint64(1) << 53;

FileOffer ParseOffer(const QByteArray& info) {
    FileOffer offer;
    const qsizetype nul = info.indexOf('\0');
    offer.name = info.left(nul < 0 ? info.size() : nul);
    if (nul >= 0) {
        const QList<QByteArray> fields = info.mid(nul + 1).split(' ');
        bool ok = false;
        if (!fields.isEmpty()) offer.size = fields[0].trimmed().toLongLong(&ok);
        // A size no file has (negative, or so large that sums of sizes overflow) is unknown.
        if (!ok || offer.size < 0 || offer.size > kLargestFileSize) offer.size = -1;
        if (fields.size() > 1) offer.modifiedSecs = fields[1].toLongLong(&ok, 8);
    }
    return offer;
}

}  // namespace

Receiver::Receiver(SinkFactory sinks, ReceiverOptions options)
    : sinks_(std::move(sinks)), options_(options) {
    // Until the sender's "OO" (or the end of the wait for it) the sender is still in its
    // session and would take anything else on the line for noise.
    holdEndForLinger();
    capHeaderQueue_ = true;
}

void Receiver::sinkFailed(qint64 nowMs) {
    const Failure what = sink_->errorNumber() == ENOSPC || sink_->errorNumber() == EDQUOT
                             ? Failure::DiskFull
                             : Failure::CannotWrite;
    fail(what, sink_->errorText(), true, true, nowMs);
}

Receiver::~Receiver() {
    discardFiles();
}

void Receiver::discardFiles() {
    // What arrived passed its CRC and may be continued by a later call, unless writing it
    // failed (then what is on the disk is not known) or the sender was found broken (it sent
    // more than it announced, or less, where a copy of this engine never does).
    if (sink_) {
        const Failure why = failure();
        if (why == Failure::CannotWrite || why == Failure::DiskFull || why == Failure::TooLong ||
            why == Failure::EndedShort)
            sink_->discard();
        else
            keptBytes_ = sink_->keep();
    }
    sink_.reset();
}

void Receiver::start(qint64 nowMs) {
    nowMs_ = lastHeardMs_ = lastBytesMs_ = nowMs;
    progressed(nowMs);
    sendInit();
    resendAtMs_ = nowMs + kInitResendMs;
}

HeaderBytes ReceiverInitFlags(const ReceiverOptions& options) {
    HeaderBytes caps{};
    caps[kZF0] = kCanFdx | kCanOvio | kCanFc32;
    if (options.allowMinimalEscapes) caps[kZF1] = kRinitMinimalEscapes;
    if (options.allowCompression) caps[kZF1] |= kRinitCompression;
    if (options.allowPipelining) caps[kZF1] |= kRinitPipeline;
    return caps;
}

void Receiver::sendInit() {
    sendHex(ZRINIT, ReceiverInitFlags(options_));
}

void Receiver::handleEvent(Event& e, qint64 nowMs) {
    switch (e.kind) {
        case Event::Cancel:
            return fail(Failure::PeerCancelled, QStringLiteral("the sender cancelled"), false);
        case Event::Header:
            lastHeardMs_ = nowMs;
            return handleHeader(e, nowMs);
        case Event::Data:
            lastHeardMs_ = nowMs;
            return handleData(e, nowMs);
        case Event::BadData:
            if (phase_ == Phase::InData) return askFrom(nowMs);
            if (phase_ == Phase::WaitFileInfo) {
                phase_ = crcPending_ ? Phase::WaitCrc : sink_ ? Phase::WaitData : Phase::WaitFile;
                sendHex(ZNAK);  // the sender repeats ZFILE
            }
            return;
        case Event::BadHeader:
            if (phase_ == Phase::WaitData && !askedOnDamage_) {
                // Waiting for the frame we asked for, a damaged header is most likely that
                // frame: asked for again at once (once per request; the sender would stream
                // on to the end of its window, and the line fall quiet only after that).
                askFrom(nowMs);
                askedOnDamage_ = true;
                return;
            }
            if (nowMs - lastAskMs_ < kAskAgainMs) return;
            if (phase_ == Phase::WaitData) return askFrom(nowMs);
            if (phase_ == Phase::WaitCrc) return askCrc(nowMs);  // perhaps that was the answer
            lastAskMs_ = nowMs;
            if (phase_ == Phase::WaitFile) sendInit();  // perhaps that was ZFILE
            return;
    }
}

void Receiver::handleHeader(const Event& e, qint64 nowMs) {
    const qint64 pos = PositionOf(e.bytes);
    switch (e.type) {
        case ZRQINIT:
            if (phase_ == Phase::WaitFile) sendInit();
            return;
        case ZSINIT:
            sinitData_ = true;
            return;
        case ZFILE:
            duplicateFile_ = sink_ != nullptr;
            minimalFromSender_ =
                options_.allowMinimalEscapes && (e.bytes[kZF3] & kZfileMinimalEscapes);
            // Only another copy of this engine takes up what we offered beyond the standard.
            senderIsThisEngine_ = minimalFromSender_ ||
                                  (options_.allowCompression && (e.bytes[kZF3] & kZfileCompressed));
            // The information subpacket right behind this header is escaped the same way.
            decoder_.setKeepRawFlowBytes(minimalFromSender_);
            // Compressed data (compression.h), if we offered it and the sender takes it up.
            if (!options_.allowCompression || !(e.bytes[kZF3] & kZfileCompressed))
                decompressor_.reset();
            else if (!decompressor_)
                decompressor_ = std::make_unique<SubpacketDecompressor>();
            phase_ = Phase::WaitFileInfo;
            return;
        case ZCRC:
            if (phase_ != Phase::WaitCrc) return;
            if (existing_) {
                // Another file of the same size (or a sender that answered for something else)
                // comes whole, and is stored beside the one there.
                if (SameAsExisting(*existing_, fileSize_, pos)) return skipPresent(nowMs);
                return startData(0, nowMs);
            }
            return startData(ResumePosition(kept_, fileSize_, pos), nowMs);
        case ZDATA:
            if (!sink_ || crcPending_) return;
            if (pos == pos_) {
                if (decompressor_) decompressor_->restart();  // each frame is a new stream
                phase_ = Phase::InData;
                runningStatus_ = kMoving;
            } else if (phase_ != Phase::WaitData || pos > pos_ ||
                       nowMs - lastAskMs_ >= kAskAgainMs) {
                askFrom(nowMs);
            }
            return;
        case ZEOF:
            if (crcPending_) return;
            if (!sink_) return sendInit();  // a repeated ZEOF: the file is already stored
            if (pos == pos_) return finishFile(nowMs);
            if (pos > pos_) askFrom(nowMs);  // data went missing
            return;
        case ZFIN:
            if (sink_ || (options_.singleFile && filesReceived_ == 0))
                return fail(Failure::PeerEnded,
                            QStringLiteral("the sender ended before the file was complete"), false);
            takeFin(e);
            succeed();
            return beginLinger(nowMs, kOoWaitMs);
        case ZCOMMAND:
            // Never run what a peer asks for.
            return fail(Failure::Forbidden, QStringLiteral("the sender asked to run a command"),
                        true, false, nowMs);
        case ZNAK:
            if (phase_ == Phase::WaitFile) return sendInit();
            if (phase_ == Phase::WaitCrc) return startData(0, nowMs);  // ZCRC not understood
            if (phase_ == Phase::WaitData)
                return sendHex(ZRPOS, PositionBytes(std::uint32_t(pos_)));
            return;
        case ZABORT:
        case ZCAN:
            return fail(Failure::PeerCancelled, QStringLiteral("the sender aborted"), false);
        case ZFERR:
            return fail(Failure::PeerCannotRead,
                        QStringLiteral("the sender could not read the file"), false);
        default:
            return;
    }
}

void Receiver::handleData(Event& e, qint64 nowMs) {
    if (sinitData_) {
        sinitData_ = false;
        return sendHex(ZACK);
    }
    if (phase_ == Phase::WaitFileInfo) return openFile(e.data, nowMs);
    if (phase_ != Phase::InData) return;
    const QByteArray* data = decompressor_ ? unpack(e.data) : &e.data;
    if (!data) return askFrom(nowMs);
    // Nothing is written beyond the size the file header announced: such data is asked for
    // again, and a sender that keeps sending it fails for it.
    if (fileSize_ >= 0 && pos_ + data->size() > fileSize_) return askFrom(nowMs, Failure::TooLong);
    sink_->timeIs(nowMs);
    if (!sink_->write(data->constData(), data->size())) return sinkFailed(nowMs);
    pos_ += data->size();
    if (!data->isEmpty()) progressed(nowMs);
    if (WantsAck(e.end)) sendHex(ZACK, PositionBytes(std::uint32_t(pos_)));
    if (EndsFrame(e.end)) phase_ = Phase::WaitData;
}

// The file bytes of a compressed subpacket. Its CRC was good, so a failure here means a broken
// (or hostile) sender rather than the line: it is still answered with ZRPOS, which restarts the
// stream, and the count of errors at one offset ends a sender that keeps doing it.
const QByteArray* Receiver::unpack(const QByteArray& payload) {
    if (!decompressor_->unpack(payload, unpacked_)) return nullptr;
    return &unpacked_;
}

void Receiver::openFile(const QByteArray& info, qint64 nowMs) {
    if (duplicateFile_ && crcPending_) return startData(0, nowMs);  // our ZCRC went unanswered
    if (duplicateFile_) {
        // Our ZRPOS was lost: say it again.
        phase_ = Phase::WaitData;
        return sendHex(ZRPOS, PositionBytes(std::uint32_t(pos_)));
    }
    if (options_.singleFile && filesReceived_ > 0) {
        phase_ = Phase::WaitFile;
        return sendHex(ZSKIP);
    }
    const FileOffer offer = ParseOffer(info);
    QString error;
    sink_ = sinks_ ? sinks_(offer, &error) : nullptr;
    if (!sink_) {
        if (!error.isEmpty()) return fail(Failure::CannotWrite, error, true, true, nowMs);
        phase_ = Phase::WaitFile;
        return sendHex(ZSKIP);
    }
    pos_ = 0;
    fileSize_ = offer.size;
    errorPos_ = -1;
    resumedFrom_ = -1;
    endedShort_ = false;
    runningStatus_ = kMoving;
    progressed(nowMs);  // a new file begins
    kept_ = sink_->kept();
    existing_.reset();
    if (!WorthAskingForCrc(kept_, offer.size)) {
        // Nothing to continue: perhaps the whole file is already here (an earlier call broke
        // off after it was stored, or the user sends it again).
        if (kept_.bytes == 0) existing_ = sink_->existing();
        if (existing_ && !WorthAskingForExistingCrc(*existing_, offer.size)) existing_.reset();
        if (!existing_) return startData(0, nowMs);
    }
    crcPending_ = true;
    crcSinceMs_ = nowMs;
    askCrc(nowMs);
}

void Receiver::askCrc(qint64 nowMs) {
    phase_ = Phase::WaitCrc;
    lastAskMs_ = nowMs;
    // For an existing empty file the count is 0, which asks for the whole file: none of it.
    sendHex(ZCRC, PositionBytes(std::uint32_t(crcCount())));
}

qint64 Receiver::crcCount() const {
    return existing_ ? existing_->bytes : kept_.bytes;
}

void Receiver::startData(qint64 from, qint64 nowMs) {
    crcPending_ = false;
    existing_.reset();
    if (!sink_->begin(from > 0)) return sinkFailed(nowMs);
    pos_ = from;
    if (from > 0) resumedFrom_ = from;
    phase_ = Phase::WaitData;
    resendAtMs_ = nowMs + kDataSilenceMs;
    askedOnDamage_ = false;
    sendHex(ZRPOS, PositionBytes(std::uint32_t(from)));
}

void Receiver::askFrom(qint64 nowMs, Failure onLimit) {
    if (pos_ == errorPos_) {
        if (++errorsAtPos_ > kMaxErrorsAtOffset)
            return fail(onLimit,
                        onLimit == Failure::TooLong
                            ? QStringLiteral("the sender sends more than the size it announced")
                            : QStringLiteral("too many errors on the line"),
                        true, false, nowMs);
    } else {
        errorPos_ = pos_;
        errorsAtPos_ = 1;
    }
    phase_ = Phase::WaitData;
    lastAskMs_ = nowMs;
    askedOnDamage_ = false;
    decoder_.reset();
    sendHex(ZRPOS, PositionBytes(std::uint32_t(pos_)));
}

void Receiver::finishFile(qint64 nowMs) {
    // A file that ends before the size its header gave: a standard sender sends a file that
    // shrank while it was sent as it is then (stored, and reported: endedShort()); this
    // engine's sender never does, so from it the file is not what was announced.
    const bool shortEnd = fileSize_ >= 0 && pos_ < fileSize_;
    if (shortEnd && senderIsThisEngine_)
        return fail(Failure::EndedShort,
                    QStringLiteral("the file ended after %1 of the %2 bytes announced")
                        .arg(pos_)
                        .arg(fileSize_),
                    true, true, nowMs);
    if (!sink_->finish()) return sinkFailed(nowMs);
    endedShort_ = shortEnd;
    storedBytes_ = pos_;
    storedPath_ = sink_->storedPath();
    sink_.reset();
    doneBefore_ += pos_;
    ++filesReceived_;
    alreadyPresent_ = false;
    progressed(nowMs);
    sendInit();
    fileEnded(nowMs);
}

void Receiver::skipPresent(qint64 nowMs) {
    storedPath_ = existing_->path;
    existing_.reset();
    crcPending_ = false;
    sink_->discard();  // its temporary file, with nothing in it
    sink_.reset();
    ++filesAlreadyPresent_;
    alreadyPresent_ = true;
    endedShort_ = false;
    storedBytes_ = fileSize_;
    progressed(nowMs);
    sendHex(ZSKIP);
    fileEnded(nowMs);
}

void Receiver::fileEnded(qint64 nowMs) {
    pos_ = 0;
    resumedFrom_ = -1;
    phase_ = Phase::WaitFile;
    decoder_.setKeepRawFlowBytes(false);
    resendAtMs_ = nowMs + kInitResendMs;
    if (options_.singleFile) {
        succeed();
        // Should our last answer (ZRINIT, ZSKIP) be lost, ZRINIT goes again within the wait
        // for ZFIN (the sender's repeated ZEOF or ZFILE would come only after the wait ended).
        resendAtMs_ = nowMs + kFinWaitMs;
        beginLinger(nowMs, kFinWaitMs);
    }
}

void Receiver::handleTick(qint64 nowMs) {
    if (sink_) sink_->timeIs(nowMs);  // a checkpoint that waited for its gap (file_sink.cpp)
    if (nowMs - lastHeardMs_ >= kPeerSilenceLimitMs)
        return fail(Failure::PeerSilent, QStringLiteral("the sender does not answer"), true, false,
                    nowMs);
    if (stalled(nowMs))
        return fail(Failure::NoProgress, QStringLiteral("the sender sends nothing new of a file"),
                    true, false, nowMs);
    if (phase_ == Phase::WaitFile || phase_ == Phase::WaitFileInfo) {
        if (nowMs < resendAtMs_) return;
        resendAtMs_ = nowMs + kInitResendMs;
        phase_ = Phase::WaitFile;
        return sendInit();
    }
    if (phase_ == Phase::WaitCrc) {
        if (nowMs - crcSinceMs_ >= CrcAnswerWaitMs(crcCount())) return startData(0, nowMs);
        if (nowMs - lastAskMs_ >= kCrcAskAgainMs) askCrc(nowMs);
        return;
    }
    // Inside a file a quiet line means our last request or the sender's data was lost.
    if (nowMs - lastBytesMs_ >= kDataSilenceMs && nowMs - lastAskMs_ >= kDataSilenceMs)
        askFrom(nowMs);
}

void Receiver::handleLateHeader(const Event& e, qint64 nowMs) {
    if (e.type == ZCOMPL) return endLinger();  // "OO": nothing more comes
    if (e.type == ZFIN) {
        takeFin(e);
        if (lateFins_++ < kLateFins) extendLinger(nowMs + kOoWaitMs);
    } else if (e.type == ZEOF && !gotFin_) {
        sendInit();  // our ZRINIT after the file was lost
    } else if (e.type == ZFILE && alreadyPresent_ && !gotFin_) {
        sendHex(ZSKIP);  // our ZSKIP was lost: the sender offers the file again
    }
}

void Receiver::takeFin(const Event& e) {
    gotFin_ = true;
    // A sender that took up our offer to pipeline has all its files confirmed and goes on
    // with the conversation at once: an answer would reach it as text.
    if (options_.allowPipelining && (e.bytes[kZF0] & kZfinNoAnswer)) return;
    sendHex(ZFIN);
}

void Receiver::handleLingerTick(qint64 nowMs) {
    // Until the sender's ZFIN, repeat ZRINIT (it confirms the file) a few times.
    if (gotFin_ || nowMs < resendAtMs_ || lateInits_ >= kLateInits) return;
    ++lateInits_;
    resendAtMs_ = nowMs + kFinWaitMs;
    extendLinger(nowMs + kFinWaitMs);
    sendInit();
}

}  // namespace wp::zmodem
