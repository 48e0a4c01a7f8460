// What the ZMODEM sender and receiver share: the output queue, the decoder and encoder, the
// final state, and the short "linger" after the end, in which the engine still takes the
// bytes that belong to the protocol ("OO", a late ZFIN, XON, CR LF) so that they never reach
// the text stream, and hands the first byte that is not protocol, and all after it, to the
// text stream.
//
// The engine is sans-I/O: the caller feeds received bytes and the time in ms, calls onTick
// every kTickMs (pump.h; the sender's margins cover a slow line for that long), and writes
// what takeOutput returns, keeping at most queueLimit() bytes queued in its port (PumpOutput).
// Files come through what the caller hands the engine: the sender asks its read service
// (source_reads.h) for file bytes and CRCs and takes the results at its next calls, the
// receiver writes to its sink (file_io.h) and tells it the time it was fed. The program's
// service and sink (file_reads.cpp, file_sink.cpp) do their slow work on threads of their own;
// the engine itself starts none, and measures time only by what it is fed.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <limits>
#include <vector>

#include "zmodem/decoder.h"
#include "zmodem/encoder.h"
#include "zmodem/failure.h"

namespace wp::zmodem {

// Running values of status(); 0 finished, -1 failed.
enum Status { kFailed = -1, kFinished = 0, kStarting = 1, kMoving = 2, kClosing = 3 };

// A peer that sends nothing valid for this long has gone: the transfer fails.
inline constexpr qint64 kPeerSilenceLimitMs = 45000;
// A peer that goes on talking while the file does not move on (no new file bytes stored, no new
// position confirmed) for this long has gone as surely as a silent one: the same limit. A line
// slow enough to need more for one subpacket fails the silence limit too.
inline constexpr qint64 kNoProgressLimitMs = kPeerSilenceLimitMs;
// Both sides count the errors that send the file back to one position, and the transfer fails
// past this many there: a line that damages the same stretch every time will not carry the
// file, and each try costs a round trip. An error at another position starts a new count. The
// sender and the receiver keep the same limit, so that neither outlasts the other by much.
inline constexpr int kMaxErrorsAtOffset = 20;
inline constexpr qsizetype kMaxQueuedHeaderBytes = qsizetype{16} * 1024;
// An engine that sends headers only (the receiver) needs no more queued than a few of them.
inline constexpr qint64 kHeaderQueueLimitBytes = 4096;

class Engine {
  public:
    virtual ~Engine() = default;
    virtual void start(qint64 nowMs) = 0;
    void onReceived(QByteArrayView bytes, qint64 nowMs);
    void onTick(qint64 nowMs);
    QByteArray takeOutput(qint64 maxBytes);
    // The most the caller's port should hold of this engine's output.
    virtual qint64 queueLimit() const { return kHeaderQueueLimitBytes; }
    bool takePurgeRequest();
    // Something should reach the port before more input is read: a purge, or a header of an
    // engine that sends headers only (the receiver's request to go back, say).
    bool hasReply() const { return purge_ || (capHeaderQueue_ && !out_.isEmpty()); }
    QByteArray takeText();
    int status() const;
    bool active() const { return !lingerOver_; }
    // Ends the transfer as failed for a reason of this side (the user, a lost line).
    void abort(qint64 nowMs, Failure why = Failure::Stopped);
    QString errorText() const { return error_; }
    Failure failure() const { return failure_; }

  protected:
    virtual void handleEvent(Event& event, qint64 nowMs) = 0;
    virtual void handleTick(qint64 nowMs) = 0;
    // A header that arrives after the end; the default ignores it.
    virtual void handleLateHeader(const Event&, qint64) {}
    virtual void handleLingerTick(qint64) {}
    // Gives the sender a chance to queue more data before output is taken.
    virtual void produce(qint64) {}
    // How many bytes the caller may take now (the sender paces what it hands to the port).
    virtual qint64 outputAllowance() const { return std::numeric_limits<qint64>::max(); }
    // The caller took `bytes` of output (handedOut_ already counts them).
    virtual void outputTaken(qint64) {}
    virtual void discardFiles() {}

    // With capHeaderQueue_ (an engine whose output is headers only: the receiver), older
    // headers still queued beyond kMaxQueuedHeaderBytes are dropped first: while the caller
    // takes nothing (its port blocked by a peer that does not read) a peer that goes on
    // sending must not grow the queue, and the newest answer is the one that counts.
    void sendHex(Type type, const HeaderBytes& bytes = {});
    // The caller took nothing of the last kMaxQueuedHeaderBytes: a request that only asks for
    // an answer is not answered, so a peer that goes on asking cannot grow the queue.
    bool headerQueueFull() const { return out_.size() >= kMaxQueuedHeaderBytes; }
    void sendBinary(Type type, const HeaderBytes& bytes = {});
    // Ends the transfer as failed. `tellPeer` sends the abort sequence (after ZFERR when
    // `fileError`) and asks the caller to drop what is still queued in the port.
    void fail(Failure what, const QString& why, bool tellPeer, bool fileError = false,
              qint64 nowMs = -1);
    // The transfer succeeded: status turns 0 once the queued output has been taken, and, when
    // the session is to end with the linger (holdEndForLinger), once the linger is over too.
    void succeed() { finished_ = true; }
    // A receiver's session ends only when the sender has had its last word: until then the
    // caller must not put anything of its own on the line.
    void holdEndForLinger() { holdEndForLinger_ = true; }
    // Keeps taking protocol bytes until `untilMs`; extendLinger moves that time.
    void beginLinger(qint64 nowMs, qint64 durationMs);
    void extendLinger(qint64 untilMs) { lingerUntil_ = untilMs; }
    void endLinger();
    bool lingering() const { return lingerFrom_ >= 0; }
    bool over() const { return finished_ || failed_; }
    // The file moved on (what that means is the sender's or the receiver's); without that for
    // kNoProgressLimitMs the engine is stalled.
    void progressed(qint64 nowMs) { lastProgressMs_ = nowMs; }
    bool stalled(qint64 nowMs) const { return nowMs - lastProgressMs_ >= kNoProgressLimitMs; }

    Decoder decoder_;
    Encoder encoder_;
    QByteArray out_;
    bool purge_ = false;
    bool capHeaderQueue_ = false;
    int runningStatus_ = kStarting;
    qint64 lastHeardMs_ = 0;     // last valid header or data from the peer
    qint64 lastBytesMs_ = 0;     // last byte of any kind
    qint64 lastProgressMs_ = 0;  // the file last moved on (progressed)
    qint64 nowMs_ = 0;           // the time of the latest call
    qint64 handedOut_ = 0;       // bytes the caller has taken so far

  private:
    void lingerBytes(QByteArrayView bytes, qint64 nowMs);
    bool parseLingerByte(qint64 nowMs);  // false: need more bytes or the linger is over

    QString error_;
    Failure failure_ = Failure::None;
    bool holdEndForLinger_ = false;
    bool finished_ = false;
    bool failed_ = false;
    bool lingerOver_ = false;
    qint64 lingerFrom_ = -1;
    qint64 lingerUntil_ = 0;
    QByteArray pending_;  // linger: bytes not yet known to be protocol or text
    // Linger: a late ZDATA came (data resent before the sender saw the end), or a late ZFILE
    // (the file offered again, our answer lost); its subpackets are protocol, swallowed up to
    // the next header.
    bool skippingLateData_ = false;
    QByteArray text_;
    std::vector<Event> events_;
};

}  // namespace wp::zmodem
