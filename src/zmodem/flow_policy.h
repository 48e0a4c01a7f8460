// How the ZMODEM sender paces its data: one model of the line, learnt from the receiver's
// acknowledgements, that says how much may go now, where to ask for an acknowledgement, how
// large a subpacket is, and how long the sender waits on a doubtful request to go back. A pure
// object: fed what the sender handed out, the replies, the restarts and the time.
//
// Words used here and in the sender:
//   stream        the sender's output, counted in bytes from the session's start (headers,
//                 escapes and all): the line carries the stream
//   handed out    taken by the caller for its port; the port is a queue drained at the rate
//   confirmed     an acknowledgement (or the answer to a header) covers it
//   rate          what the line delivers, stream bytes per second: the highest sample of the
//                 last few round trips (a windowed maximum), so a pause of the sender does not
//                 shrink it; a sample spans at least a quarter of the round trip, so replies that
//                 come in a bunch do not look like a fast line
//   round trip    from a byte leaving the port to the reply that covers it: the lowest sample of
//                 the last 5-10 s (a windowed minimum); the answer to ZFILE gives the first one.
//                 A byte handed out behind Q queued bytes leaves the port Q / rate later, so the
//                 wait in the port is not part of it (else the margin kept queued would lengthen
//                 the round trip that sizes the margin, without end). The answer to a header
//                 waits in no queue: a data round trip shorter than it shows that the model
//                 reckoned a queue that was not there, and corrects the model instead
//   in flight     handed out and not confirmed: the line holds rate x round trip of it; what is
//                 beyond that waits in the port
//   window        unconfirmed data at which the sender stops until an acknowledgement comes:
//                 two round trips and a margin of the line (the pace window), and at least what
//                 reaches a round trip and the queue margin beyond the first request still
//                 unanswered. An acknowledgement confirms nothing after its request, and
//                 requests may lie further apart than the pace window leaves room for (those
//                 made while the port led are spaced for its lead)
//   start-up      until the rate stops growing (by less than kGrowthPercent per round trip,
//                 kFlatRounds times) or a round trip clearly longer than the shortest shows data
//                 waiting in the port: in flight is reckoned kStartGainPercent of rate x round
//                 trip, which doubles what goes per round trip, so a fast line is found within a
//                 few round trips
//   lead          in start-up, before the first error: the caller's port decides. It is handed
//                 what it takes, and the window is twice what it took since it was last empty
//                 (kPortGain), so a fast line is full from the first round trip, whatever its
//                 delay, as with a sender that streams without a window. A slow line's port
//                 stops taking once its buffer is full, and its first acknowledgements show the
//                 wait and end the start-up. The lead holds on every line, whatever its round
//                 trip: no delay is a threshold. After an error the start-up goes on from the
//                 measured rate alone: on a noisy line what the port took in a round trip would
//                 be lost on every error
//   probing       after start-up the port is given a queue margin (kQueueMarginMs of the line)
//                 beyond what is in flight, and the drain since the latest confirmation is
//                 reckoned kDrainPercent of the rate: a line that speeds up fills the margin
//                 faster than it is reckoned, and the rate samples grow with it
//   clean run     file bytes sent since the receiver last asked for data again
//
// Subpackets: on a fast line an error costs its round trip far more than the subpacket it hit,
// while small subpackets cost both sides processing: they start at kStartSubpacket, halve on an
// error (down to kMinSubpacket) and double after kGrowAfterCleanBytes without one (up to
// kMaxSubpacket). On a slow line (below kSlowLineRate: every serial line) an error costs the
// line the time of the whole subpacket it hit: once the session has seen an error, the size
// that balances this against a subpacket's own cost (kSubpacketCostBytes) is about
// sqrt(cost x clean run); before it the subpacket doubles only after kSlowGrowAfterCleanBytes.
//
// Errors: the sender goes back to where the receiver asks (restarted); the port is purged, but a
// purge cannot reach what a FIFO or a pty already holds: the receiver, still getting data sent
// before going back, may ask for the same place again. Such a repeat comes sooner than the
// resent data can have made a round trip (repeatTooSoon), and is set aside, unless the resent
// data was damaged too: then no acknowledgement comes where one is due, and once it is overdue
// and the usual time to recover has passed twice (doubtedRepeatMeant) the request stands.
#pragma once

#include <QtGlobal>
#include <deque>

namespace wp::zmodem {

class FlowPolicy {
  public:
    static constexpr qint64 kStartSubpacket = 2048;
    static constexpr qint64 kMinSubpacket = 512;
    // The most the caller keeps queued in its port, whatever the line: after an error all of it
    // is lost, and a purge does not reach a FIFO's or a pty's buffer.
    static constexpr qint64 kMaxQueueBytes = qint64{64} * 1024;
    static constexpr int kFlatRounds = 3;

    // What happens.
    // Data starts at `streamPos`: the file's first ZDATA, or going back to where the receiver
    // asked (`afterError`). The port holds nothing of what is still wanted (nothing yet, or it
    // was purged), and the stream up to there counts as confirmed.
    void restarted(qint64 streamPos, bool afterError, qint64 nowMs);
    // The caller took `bytes` of output; `streamEnd` is the stream position after them.
    void handedOut(qint64 streamEnd, qint64 bytes, qint64 nowMs);
    // A reply is due for what ends at `streamPos` (an acknowledgement asked for, or the answer
    // to a header); `key` identifies it (the file position an acknowledgement will carry).
    void expect(qint64 key, qint64 streamPos);
    // The reply for `key` came; earlier expectations are dropped. False: nothing expected it.
    bool replied(qint64 key, qint64 nowMs);
    void forgetExpected() { expected_.clear(); }
    // A subpacket of `fileBytes` went into the stream without an error since the last one.
    void carried(qint64 fileBytes);
    // The first acknowledgement since going back at `restartMs` came.
    void recovered(qint64 restartMs, qint64 nowMs);

    // What the sender does.
    // The size of the next subpacket (file bytes).
    qint64 subpacket();
    qint64 currentSubpacket() const { return subpacket_; }
    // Stream bytes that may be handed out now beyond `handedOut` (no limit while the rate is
    // unknown, or while the port leads).
    qint64 allowance(qint64 handedOut, qint64 nowMs) const;
    // Unconfirmed stream bytes at which the sender waits for an acknowledgement: the pace
    // window (two round trips and kWindowMarginMs of the line, in start-up with its gain; at
    // least two subpackets), and at least a round trip and kQueueMarginMs of the line beyond
    // the first request still unanswered (with none out, beyond a subpacket); while the port
    // leads at least twice its lead.
    qint64 window() const;
    // What the caller may keep queued in its port: the pace window and a little (the port's
    // queue follows what the line carries, never what the port took in start-up nor where the
    // requests lie).
    qint64 queueLimit() const;
    // Data between two requests for an acknowledgement within `window`.
    qint64 ackSpacing(qint64 window) const;
    // Whether the subpacket that ends `sinceQuery` bytes after the latest request and
    // `unconfirmed` bytes after the latest acknowledgement asks for one: a few per round trip
    // (they measure the line), and every one in the last quarter of the window (the window
    // shrinks when the line slows down, and a lost acknowledgement is made good by the next).
    bool asksForAck(qint64 sinceQuery, qint64 unconfirmed, qint64 window) const;
    // A request to go back to where the sender went back to at `restartMs` came too soon to be
    // about the data resent since, even if each of the times read was a clock step off: it is
    // about data sent before going back.
    bool repeatTooSoon(qint64 restartMs, qint64 nowMs) const;
    // A request set aside as too soon was meant after all: no acknowledgement came where one
    // is due, and twice the usual time to recover has passed.
    bool doubtedRepeatMeant(qint64 restartMs, qint64 nowMs) const;
    // The reply to the oldest request since `sinceMs` (or, with none asked, to what went out
    // since) is later than twice the round trip and more: the request or the reply is lost.
    bool answerOverdue(qint64 sinceMs, qint64 nowMs) const;

    // What is known of the line.
    qint64 rate() const { return rate_; }  // 0 while unknown
    qint64 minRttMs() const { return minRttMs_; }
    qint64 confirmedStream() const { return confirmed_; }
    bool starting() const { return rounds_ < kFlatRounds; }
    // The rate is known and below that of any fast line.
    bool slowLine() const;
    bool portLed() const { return starting() && !lineErrorSeen_; }
    // Stream bytes the caller took since the port was last empty (the port's lead).
    qint64 lead() const { return handed_ - leadFrom_; }

  private:
    struct Point {
        qint64 key, streamPos, departMs;
    };
    struct Sample {
        qint64 atMs, value;
    };
    void rttSample(qint64 ms, qint64 nowMs);
    void rateSample(qint64 nowMs);
    void portEmptied(qint64 streamPos, qint64 nowMs);
    qint64 gainPercent() const;
    qint64 paceWindow() const;

    std::deque<Point> expected_;
    std::deque<Sample> rates_;
    qint64 rate_ = 0;
    // Round trips: the lowest of the current and the previous 5 s span; the latest answer to
    // a header (a round trip without a queue).
    qint64 minRttMs_ = 0, rttNow_ = -1, rttBefore_ = -1, rttSpanFromMs_ = 0;
    qint64 headerRttMs_ = 0;
    // Port model: bytes queued at `portAtMs_`.
    double portQueued_ = 0;
    qint64 portAtMs_ = 0;
    qint64 handed_ = 0;
    qint64 leadFrom_ = 0;  // where the stream stood when the port was last empty
    // Delivery: the stream position confirmed last, when, and where the current rate sample
    // started.
    qint64 confirmed_ = 0, confirmedAtMs_ = 0;
    qint64 sampleFrom_ = 0, sampleFromMs_ = -1;
    bool fromIdle_ = false;
    // Start-up: the rate at the start of the current round and how many rounds it grew less
    // than a quarter.
    qint64 roundRate_ = 0, roundEndMs_ = 0;
    int rounds_ = 0;
    // Subpackets and errors, from file to file.
    qint64 subpacket_ = kStartSubpacket;
    qint64 cleanBytes_ = 0;       // since the subpacket last changed
    qint64 cleanRun_ = 0;         // since the last error (a prior at the file's start)
    bool lineErrorSeen_ = false;  // the receiver asked for data again in this session
    qint64 recoveryMs_ = -1;      // from going back to the first acknowledgement, recently
};

}  // namespace wp::zmodem
