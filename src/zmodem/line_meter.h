// What the ZMODEM sender knows about its line, learnt from the receiver's acknowledgements:
// the rate at which the line delivers (stream bytes per second) and the round-trip time from
// a byte leaving the port to the acknowledgement that covers it. From the two it sizes how
// much may be on its way, so that the line stays full whatever its delay and the port holds
// only a little more than that.
//
// Positions are in the output stream (bytes handed to the caller, counted from the start).
// The port is modelled as a queue drained at the measured rate: a byte handed out behind Q
// queued bytes leaves the port Q / rate later, so a round-trip sample does not include the
// time it waited in the port, and the margin kept queued does not feed back into the
// round-trip time (which would grow the queue without end).
//
// Rate samples span at least a quarter of the round trip (acknowledgements that arrive in a
// bunch do not look like a fast line); the rate used is the highest sample of the last few
// round trips, so a pause of the sender does not shrink the limits. The round-trip time used
// is the lowest sample of the last 5-10 s; the answer to ZFILE gives the first one. Until the
// rate stops growing (by a quarter per round trip, three times), or a round trip clearly
// longer than the shortest shows data waiting in the port, what is reckoned on the line is
// nearly three times rate x round trip, so a fast line is found within a few round trips;
// afterwards the queue margin and a drain reckoned 10 % faster than measured probe for more.
//
// A line whose round trip is long would lose those few round trips to the start-up, while a
// sender without a window streams from the first: so in start-up the caller's port decides.
// The caller takes output only when its port accepts it; whatever it took may be doubled on
// its way (the port of a slow line stops taking once its buffer is full, and the first
// acknowledgement then shows the wait in it and ends the start-up; a fast one takes on, and
// the first round trip is used in full). Only the window and the pacing follow it, never the
// queue the caller keeps. After an error the start-up goes on from the measured rate alone:
// on a noisy line what the port took in a round trip would be lost on every error.
#pragma once

#include <QtGlobal>
#include <deque>

namespace wp::zmodem {

class LineMeter {
  public:
    // The port holds nothing of what is still wanted (a purge, or a new file): its queue
    // model starts empty, and `streamPos` counts as confirmed. `afterError`: the receiver
    // asked for data again; from then on the port no longer leads the start-up.
    void portEmptied(qint64 streamPos, qint64 nowMs, bool afterError = false);
    // The caller took `bytes` of output; `streamEnd` is the stream position after them.
    void handedOut(qint64 streamEnd, qint64 bytes, qint64 nowMs);
    // A reply is due for what ends at `streamPos` (an acknowledgement asked for, or the answer
    // to a header); `key` identifies it (the file position an acknowledgement will carry).
    void expect(qint64 key, qint64 streamPos);
    // The reply for `key` came; earlier expectations are dropped. False: nothing expected it.
    bool replied(qint64 key, qint64 nowMs);
    void forgetExpected() { expected_.clear(); }
    // The reply to the oldest request since `sinceMs` (or, with none asked, to what went out
    // since) is later than twice the round trip and more: the request or the reply is lost.
    bool answerOverdue(qint64 sinceMs, qint64 nowMs) const;

    qint64 rate() const { return rate_; }  // 0 while unknown
    qint64 minRttMs() const { return minRttMs_; }
    qint64 confirmedStream() const { return confirmed_; }
    bool starting() const { return rounds_ < kFlatRounds; }
    // Stream bytes that may be handed out now beyond `handedOut` (no limit while the rate is
    // unknown).
    qint64 allowance(qint64 handedOut, qint64 nowMs) const;
    // Unacknowledged data at which the sender waits for an acknowledgement.
    qint64 window(qint64 floor) const;
    // The same without what the port took in start-up: what the caller may keep queued.
    qint64 paceWindow(qint64 floor) const;
    // Data between two requests for an acknowledgement, given the window.
    qint64 ackSpacing(qint64 floor, qint64 window) const;

    // In start-up the port leads: it is handed what it takes, and the window follows what it
    // took. Only where the round trips of the start-up cost something: a short one finds the
    // rate within a few tens of ms, and a slow line's port then holds no more than it must.
    bool portLed() const { return starting() && minRttMs_ >= kPortLedRttMs && !errorSeen_; }

    static constexpr int kFlatRounds = 3;

  private:
    struct Point {
        qint64 key, streamPos, departMs;
    };
    struct Sample {
        qint64 atMs, value;
    };
    void rttSample(qint64 ms, qint64 nowMs);
    void rateSample(qint64 nowMs);
    qint64 gainPercent() const;
    static constexpr qint64 kPortLedRttMs = 80;

    std::deque<Point> expected_;
    std::deque<Sample> rates_;
    qint64 rate_ = 0;
    // Round trips: the lowest of the current and the previous 5 s span.
    qint64 minRttMs_ = 0, rttNow_ = -1, rttBefore_ = -1, rttSpanFromMs_ = 0;
    // Port model: bytes queued at `portAtMs_`.
    double portQueued_ = 0;
    qint64 portAtMs_ = 0;
    qint64 handed_ = 0;
    qint64 flightFrom_ = 0;  // where the stream stood when the port was last empty
    bool errorSeen_ = false;
    // Delivery: the stream position confirmed last, when, and where the current rate sample
    // started.
    qint64 confirmed_ = 0, confirmedAtMs_ = 0;
    qint64 sampleFrom_ = 0, sampleFromMs_ = -1;
    bool fromIdle_ = false;
    // Start-up: the rate at the start of the current round and how many rounds it grew less
    // than a quarter.
    qint64 roundRate_ = 0, roundEndMs_ = 0;
    int rounds_ = 0;
};

}  // namespace wp::zmodem
