#include "zmodem/engine.h"

#include <algorithm>

namespace wp::zmodem {
namespace {

// After a failure the peer may still be streaming data for a while; all of it is swallowed
// until the line has been quiet this long (or the linger ends).
constexpr qint64 kFailedQuietMs = 500;
constexpr qint64 kFailedLingerMs = 2000;
// Longest protocol item we wait to complete in the linger (a binary CRC-32 header, escaped).
constexpr qsizetype kMaxLingerItemBytes = 32;

bool IsLineNoise(std::uint8_t c) {
    switch (c) {
        case 0x11:
        case 0x13:
        case 0x91:
        case 0x93:  // flow control
        case '\r':
        case '\n':
        case 0x8A:
        case 0x8D:  // ends of hex headers
        case 0x18:
        case '\b':  // abort sequence
            return true;
        default:
            return false;
    }
}

}  // namespace

void Engine::onReceived(QByteArrayView bytes, qint64 nowMs) {
    nowMs_ = nowMs;
    if (bytes.isEmpty() || lingerOver_) return;
    lastBytesMs_ = nowMs;
    if (lingering()) return lingerBytes(bytes, nowMs);
    // Each event is handled before the bytes after it are decoded: what the handler changes
    // in the decoder (a reset after asking for a retransmission, the escapes a file header
    // announced) applies to the rest of the chunk too.
    while (!bytes.isEmpty()) {
        events_.clear();
        const qsizetype used = decoder_.feedToEvent(bytes, events_);
        for (Event& e : events_) {
            handleEvent(e, nowMs);
            if (lingerOver_) return;
            if (lingering()) {
                // What follows the last protocol exchange goes through the linger filter.
                return lingerBytes(bytes.sliced(e.after), nowMs);
            }
        }
        bytes = bytes.sliced(used);
    }
}

void Engine::onTick(qint64 nowMs) {
    nowMs_ = nowMs;
    if (lingerOver_) return;
    if (!lingering()) return handleTick(nowMs);
    if (failed_) {
        if (nowMs - lastBytesMs_ >= kFailedQuietMs || nowMs >= lingerUntil_) endLinger();
        return;
    }
    handleLingerTick(nowMs);
    if (!lingerOver_ && nowMs >= lingerUntil_) {
        // A lone "O" may be the start of a text line that arrived just now.
        if (pending_ == "O") text_ += pending_;
        pending_.clear();  // an unfinished header: protocol, not text
        endLinger();
    }
}

QByteArray Engine::takeOutput(qint64 maxBytes) {
    if (!over()) {
        maxBytes = std::min(maxBytes, outputAllowance());
        if (maxBytes <= 0) return {};
        produce(maxBytes);
    }
    if (maxBytes <= 0) return {};
    if (out_.size() <= maxBytes) {
        handedOut_ += out_.size();
        if (!out_.isEmpty()) outputTaken(out_.size());
        return std::exchange(out_, QByteArray());
    }
    QByteArray part = out_.left(maxBytes);
    out_.remove(0, maxBytes);
    handedOut_ += maxBytes;
    outputTaken(maxBytes);
    return part;
}

bool Engine::takePurgeRequest() {
    return std::exchange(purge_, false);
}

QByteArray Engine::takeText() {
    return std::exchange(text_, QByteArray());
}

int Engine::status() const {
    if (failed_) return kFailed;
    if (finished_ && out_.isEmpty() && (!holdEndForLinger_ || lingerOver_)) return kFinished;
    return finished_ ? kClosing : runningStatus_;
}

void Engine::abort(qint64 nowMs, Failure why) {
    nowMs_ = nowMs;
    if (failed_) return;
    if (finished_) return endLinger();
    fail(why, QStringLiteral("transfer aborted"), true, false, nowMs);
}

void Engine::sendHex(Type type, const HeaderBytes& bytes) {
    if (capHeaderQueue_ && headerQueueFull()) out_.clear();
    encoder_.appendHex(out_, type, bytes);
}

void Engine::sendBinary(Type type, const HeaderBytes& bytes) {
    encoder_.appendBinary(out_, type, bytes);
}

void Engine::fail(Failure what, const QString& why, bool tellPeer, bool fileError, qint64 nowMs) {
    if (failed_ || finished_) return;
    failed_ = true;
    failure_ = what;
    error_ = why;
    out_.clear();
    if (tellPeer) {
        if (fileError) sendHex(ZFERR);
        out_ += Encoder::AbortSequence();
        purge_ = true;
    }
    discardFiles();
    lingerFrom_ = nowMs < 0 ? nowMs_ : nowMs;
    lingerUntil_ = lingerFrom_ + kFailedLingerMs;
    lastBytesMs_ = lingerFrom_;
}

void Engine::beginLinger(qint64 nowMs, qint64 durationMs) {
    lingerFrom_ = nowMs;
    lingerUntil_ = nowMs + durationMs;
}

void Engine::endLinger() {
    lingerOver_ = true;
}

void Engine::lingerBytes(QByteArrayView bytes, qint64 nowMs) {
    if (failed_) return;  // swallowed: the peer may still be streaming
    pending_.append(bytes.data(), bytes.size());
    while (!pending_.isEmpty() && !lingerOver_ && parseLingerByte(nowMs)) {
    }
    if (lingerOver_ && !pending_.isEmpty()) text_ += std::exchange(pending_, QByteArray());
}

// Consumes one protocol item at the head of pending_. On the first byte that is not protocol,
// moves pending_ to the text and ends the linger.
bool Engine::parseLingerByte(qint64 nowMs) {
    const auto c = std::uint8_t(pending_[0]);
    if (IsLineNoise(c)) {
        pending_.remove(0, 1);
        return true;
    }
    if (c == 'O' && !skippingLateData_) {  // in late data "OO" is only data
        if (pending_.size() < 2) return false;
        if (pending_[1] == 'O') {
            pending_.remove(0, 2);
            Event oo{Event::Header};
            oo.type = ZCOMPL;  // stands for "OO" here: the sender's last word
            handleLateHeader(oo, nowMs);
            return true;
        }
    } else if (c == kZpad) {
        // A whole header, or wait for the rest of it.
        Decoder probe;
        std::vector<Event> found;
        for (qsizetype i = 0; i < pending_.size() && i < kMaxLingerItemBytes; ++i) {
            probe.feed(QByteArrayView(pending_.constData() + i, 1), found);
            if (!found.empty()) {
                if (found[0].kind != Event::Header) break;
                pending_.remove(0, i + 1);
                skippingLateData_ = found[0].type == ZDATA || found[0].type == ZFILE;
                handleLateHeader(found[0], nowMs);
                return true;
            }
            if (probe.hunting() && i > 0) break;
        }
        if (found.empty() && pending_.size() < kMaxLingerItemBytes && !probe.hunting())
            return false;
    }
    if (skippingLateData_) {
        // Inside late data: nothing here is text, whatever its bytes.
        pending_.remove(0, 1);
        return true;
    }
    text_ += std::exchange(pending_, QByteArray());
    endLinger();
    return false;
}

}  // namespace wp::zmodem
