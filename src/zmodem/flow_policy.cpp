#include "zmodem/flow_policy.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "zmodem/pump.h"
#include "zmodem/wire.h"

namespace wp::zmodem {
namespace {

// A rate sample spans at least this, and at least a quarter of the round trip.
constexpr qint64 kMinRateSpanMs = 5;
// The rate used is the highest sample of this span, or of kRateHoldTrips round trips when
// longer, and of at most kMaxRateSamples samples.
constexpr qint64 kRateHoldMs = 250;
constexpr qint64 kRateHoldTrips = 4;
constexpr std::size_t kMaxRateSamples = 256;
// The first rate sample after the port was empty keeps at least this part of its span (the
// rest was the idle line's round trip): a fast line's sample is then high, never infinite.
constexpr qint64 kIdleSpanParts = 64;
constexpr qint64 kRttSpanMs = 5000;  // two spans: the round trip of the last 5-10 s
// What the port may hold beyond what is on the line: enough for the line to stay busy between
// two calls of the caller (every caller ticks every kTickMs, and pumps at once when an answer
// arrives), with a little to spare for a late tick, and no more, because after an error
// everything queued is lost.
constexpr qint64 kLateTickMs = 10;
constexpr qint64 kQueueMarginMs = kTickMs + kLateTickMs;
static_assert(kQueueMarginMs > kTickMs, "the port must not run dry between two ticks");
constexpr qint64 kQueueFloorBytes = 256;
constexpr qint64 kDrainPercent = 110;  // a line that speeds up is noticed
// The window (where the sender stops for an acknowledgement) leaves room for two round trips
// and this, so that the pacing above and not the window decides on a line that keeps pace.
constexpr qint64 kWindowMarginMs = 250;
constexpr qint64 kStartGainPercent = 289;  // 2 / ln 2: doubles what is sent per round trip
constexpr qint64 kGrowthPercent = 125;     // start-up ends once the rate grows less than this
constexpr qint64 kPortGain = 2;  // in start-up, what the port took may be doubled on its way
constexpr qint64 kMaxWindowBytes = qint64{16} * 1024 * 1024;
// A round trip is reckoned at least this when acknowledgements are spaced or found overdue: a
// receiver's answer also waits for its turn at the disk and the scheduler.
constexpr qint64 kMinAckTripMs = 40;
// Acknowledgements asked for per round trip: enough to measure the line (more in start-up, to
// find the rate sooner), few enough to spare both sides thousands of small reads and writes.
constexpr qint64 kAcksPerTrip = 4;
constexpr qint64 kStartAcksPerTrip = 8;
// While the port leads: as many requests as that between the first acknowledgement (the first
// subpacket) and what fills the round trip.
constexpr qint64 kLeadAcks = 8;
// Every subpacket asks in the last part of the window (a quarter): a lost acknowledgement is
// then made good by the next one before the window closes.
constexpr qint64 kWindowAskingPart = 4;
// What the caller keeps queued beyond the pace window: the headers and the end of a subpacket
// that crosses it.
constexpr qint64 kQueueSlackBytes = 1024;
// A request to go back that comes within this part of the shortest round trip after going back
// cannot be about what was resent (a round trip shorter than the shortest measured is not one).
constexpr qint64 kTooSoonPermille = 875;
// The caller's clock counts whole milliseconds: a span between two of its readings may be up
// to a step longer or shorter than it reads.
constexpr qint64 kClockStepMs = 1;
// How long going back after an error takes to be answered, while no going back was answered
// yet in this session: a line may hold data no purge reaches, and what is resent comes only
// after it. Once one was answered, twice the usual time (which rises at once and falls by an
// eighth per recovery) is waited.
constexpr qint64 kUnknownRecoveryMs = 1000;
constexpr qint64 kRecoveryMargin = 2;
constexpr qint64 kRecoveryFallParts = 8;
// Subpackets.
constexpr qint64 kGrowAfterCleanBytes = qint64{32} * 1024;
constexpr qint64 kSlowGrowAfterCleanBytes = qint64{64} * 1024;
// A line slower than this (every serial line) sizes its subpackets by its error rate.
constexpr qint64 kSlowLineRate = qint64{256} * 1024;
constexpr qint64 kSubpacketCostBytes = 8;  // a subpacket's end and CRC, with escapes
// At a file's start: what a slow line takes for 2048-byte subpackets until its first error.
constexpr qint64 kCleanRunPrior = qint64{512} * 1024;

}  // namespace

void FlowPolicy::restarted(qint64 streamPos, bool afterError, qint64 nowMs) {
    if (afterError) {
        lineErrorSeen_ = true;
        subpacket_ = std::max(kMinSubpacket, subpacket_ / 2);
        cleanBytes_ = cleanRun_ = 0;
    } else {
        subpacket_ = kStartSubpacket;
        cleanRun_ = kCleanRunPrior;
    }
    portEmptied(streamPos, nowMs);
}

void FlowPolicy::carried(qint64 fileBytes) {
    cleanBytes_ += fileBytes;
    cleanRun_ += fileBytes;
    const qint64 growAfter = slowLine() ? kSlowGrowAfterCleanBytes : kGrowAfterCleanBytes;
    if (cleanBytes_ >= growAfter && subpacket_ < kMaxSubpacket) {
        subpacket_ *= 2;
        cleanBytes_ = 0;
    }
}

qint64 FlowPolicy::subpacket() {
    // On a slow line, once the session has seen an error: the size that balances the line time
    // an error costs (the subpacket it hit) against a subpacket's own cost, from the clean run:
    // the largest power of two not above sqrt(cost x clean run).
    if (!lineErrorSeen_ || !slowLine()) return subpacket_;
    qint64 size = kMinSubpacket;
    while (size < kMaxSubpacket && 4 * size * size <= kSubpacketCostBytes * cleanRun_) size *= 2;
    return subpacket_ = size;
}

bool FlowPolicy::slowLine() const {
    return rate_ > 0 && rate_ < kSlowLineRate;
}

void FlowPolicy::recovered(qint64 restartMs, qint64 nowMs) {
    // Rising at once, falling slowly: the longest of the recent ones decides.
    recoveryMs_ = std::max(nowMs - restartMs, recoveryMs_ - recoveryMs_ / kRecoveryFallParts);
}

bool FlowPolicy::repeatTooSoon(qint64 restartMs, qint64 nowMs) const {
    // Only what came too soon even if the wait since going back was a clock step longer and
    // the shortest round trip a step shorter: on a line of a few milliseconds a request within
    // the same step may well be about the resent data, and setting it aside costs the wait for
    // doubtedRepeatMeant, many times the round trip there.
    return (nowMs - restartMs + kClockStepMs) * 1000 <
           (minRttMs_ - kClockStepMs) * kTooSoonPermille;
}

bool FlowPolicy::doubtedRepeatMeant(qint64 restartMs, qint64 nowMs) const {
    const qint64 recovery = recoveryMs_ < 0 ? kUnknownRecoveryMs : kRecoveryMargin * recoveryMs_;
    return answerOverdue(restartMs, nowMs) && nowMs - restartMs > recovery;
}

bool FlowPolicy::asksForAck(qint64 sinceQuery, qint64 unconfirmed, qint64 window) const {
    return sinceQuery >= ackSpacing(window) || unconfirmed >= window - window / kWindowAskingPart;
}

qint64 FlowPolicy::queueLimit() const {
    return std::min(paceWindow() + kQueueSlackBytes, kMaxQueueBytes);
}

void FlowPolicy::portEmptied(qint64 streamPos, qint64 nowMs) {
    expected_.clear();
    portQueued_ = 0;
    portAtMs_ = nowMs;
    handed_ = streamPos;
    leadFrom_ = streamPos;
    confirmed_ = sampleFrom_ = streamPos;
    confirmedAtMs_ = sampleFromMs_ = nowMs;
    fromIdle_ = true;
}

void FlowPolicy::handedOut(qint64 streamEnd, qint64 bytes, qint64 nowMs) {
    if (rate_ > 0)
        portQueued_ = std::max(0.0, portQueued_ - double(rate_) * double(nowMs - portAtMs_) / 1000);
    portAtMs_ = nowMs;
    const qint64 start = streamEnd - bytes;
    // While the rate is still being found it is too low, and so would be the round trips taken
    // off the model: a round trip then counts from the hand-out (the handshake's answer gives
    // one without queueing). The wait in the port is never reckoned longer than the pacing
    // lets the port hold. Points not yet handed out are at the back.
    const bool model = rate_ > 0 && !starting();
    for (auto it = expected_.rbegin(); it != expected_.rend() && it->departMs < 0; ++it) {
        if (it->streamPos > streamEnd) continue;
        const double ahead = portQueued_ + double(it->streamPos - start);
        const qint64 waitMs = model ? qint64(ahead * 1000 / double(rate_)) : 0;
        const qint64 maxWaitMs = model ? kQueueMarginMs + kQueueFloorBytes * 1000 / rate_ : 0;
        it->departMs = nowMs + std::min(waitMs, maxWaitMs);
    }
    portQueued_ += double(bytes);
    handed_ = streamEnd;
}

void FlowPolicy::expect(qint64 key, qint64 streamPos) {
    expected_.push_back({key, streamPos, streamPos <= handed_ ? portAtMs_ : -1});
}

bool FlowPolicy::replied(qint64 key, qint64 nowMs) {
    bool found = false;
    Point p{};
    while (!expected_.empty() && expected_.front().key <= key) {
        p = expected_.front();
        found = p.key == key;
        expected_.pop_front();
    }
    if (!found) return false;
    // A reply before the byte's reckoned departure says the port model reckoned a queue that
    // was not there (a rate measured low, after an error): such a round trip would be next
    // to nothing and would shrink every limit for the next 5-10 s, so it is not taken.
    // The answer to a header waited in no queue (nothing else was on its way): no data round
    // trip is shorter. One that is says the same, with a rate measured below the line's (a
    // sender that did not keep the line busy drains the model slower than the line drains the
    // port): the model's queue is taken down by what it over-reckoned, and the round trip is
    // not taken. Taken, it would shrink the limits, the sender would keep the line busy even
    // less, and the rate and the round trip would fall together.
    const qint64 floorMs = key >= 0 ? headerRttMs_ * kTooSoonPermille / 1000 : 0;
    if (p.departMs >= 0 && floorMs > 0 && nowMs - p.departMs < floorMs) {
        const double overMs = double(floorMs - (nowMs - p.departMs));
        portQueued_ = std::max(0.0, portQueued_ - double(rate_) * overMs / 1000);
    } else if (p.departMs >= 0 && nowMs >= p.departMs) {
        const qint64 sample = std::max<qint64>(1, nowMs - p.departMs);
        if (key < 0) headerRttMs_ = sample;
        // In start-up a round trip counts from the hand-out: one clearly longer than the
        // shortest says the data waited in the port, so the line is full (on a slow line the
        // first acknowledgement shows it).
        if (starting() && minRttMs_ > 0 &&
            sample > minRttMs_ + std::max(minRttMs_ / 4, kMinAckTripMs))
            rounds_ = kFlatRounds;
        rttSample(sample, nowMs);
    }
    if (key < 0) return true;  // the answer to a header: a round trip, no rate
    confirmed_ = std::max(confirmed_, p.streamPos);
    confirmedAtMs_ = nowMs;
    rateSample(nowMs);
    return true;
}

void FlowPolicy::rttSample(qint64 ms, qint64 nowMs) {
    if (nowMs - rttSpanFromMs_ >= kRttSpanMs) {
        rttBefore_ = rttNow_;
        rttNow_ = -1;
        rttSpanFromMs_ = nowMs;
    }
    rttNow_ = rttNow_ < 0 ? ms : std::min(rttNow_, ms);
    minRttMs_ = rttBefore_ < 0 ? rttNow_ : std::min(rttNow_, rttBefore_);
}

void FlowPolicy::rateSample(qint64 nowMs) {
    qint64 span = nowMs - sampleFromMs_;
    if (sampleFromMs_ < 0 || span < std::max(kMinRateSpanMs, minRttMs_ / 4)) return;
    // The first sample after the port was empty began with an idle line: one round trip of it
    // passed before any acknowledgement could come. What is left is the time the line took to
    // carry the data (on a fast line next to nothing: the sample is then high, and start-up
    // finds the line's rate from there within a round trip or two).
    if (std::exchange(fromIdle_, false))
        span = std::max({span - minRttMs_, span / kIdleSpanParts, kMinRateSpanMs});
    rates_.push_back({nowMs, (confirmed_ - sampleFrom_) * 1000 / span});
    sampleFrom_ = confirmed_;
    sampleFromMs_ = nowMs;
    const qint64 hold = std::max(kRateHoldMs, kRateHoldTrips * minRttMs_);
    while (rates_.size() > 1 &&
           (rates_.front().atMs < nowMs - hold || rates_.size() > kMaxRateSamples))
        rates_.pop_front();
    rate_ = 0;
    for (const Sample& s : rates_) rate_ = std::max(rate_, s.value);
    // Start-up: one round per round trip.
    if (nowMs < roundEndMs_ || !starting()) return;
    roundEndMs_ = nowMs + std::max(kMinRateSpanMs, minRttMs_);
    if (rate_ * 100 >= roundRate_ * kGrowthPercent) {
        roundRate_ = rate_;
        rounds_ = 0;
    } else {
        ++rounds_;
    }
}

bool FlowPolicy::answerOverdue(qint64 sinceMs, qint64 nowMs) const {
    qint64 fromMs = sinceMs;
    if (!expected_.empty()) {
        if (expected_.front().departMs < 0) return false;  // still with the caller
        fromMs = std::max(fromMs, expected_.front().departMs);
    }
    return nowMs - fromMs > 2 * minRttMs_ + kMinAckTripMs;
}

qint64 FlowPolicy::gainPercent() const {
    return starting() ? kStartGainPercent : 100;
}

qint64 FlowPolicy::allowance(qint64 handedOut, qint64 nowMs) const {
    if (rate_ <= 0 || portLed()) return std::numeric_limits<qint64>::max();
    // Of what the receiver has not confirmed, one round trip's worth is on the line (or its
    // acknowledgement is; in start-up reckoned larger, to find a faster line), and since the
    // latest confirmation the port went on draining.
    const qint64 beyondPort = rate_ * gainPercent() / 100 * minRttMs_ / 1000 +
                              rate_ * kDrainPercent / 100 * (nowMs - confirmedAtMs_) / 1000;
    const qint64 queued = std::max<qint64>(0, handedOut - confirmed_ - beyondPort);
    return kQueueFloorBytes + rate_ * kQueueMarginMs / 1000 - queued;
}

qint64 FlowPolicy::ackSpacing(qint64 window) const {
    // A fast line without delay asks about every 512 KB.
    const qint64 perTrip = starting() ? kStartAcksPerTrip : kAcksPerTrip;
    qint64 spacing = rate_ * (minRttMs_ + kMinAckTripMs) / 1000 / perTrip;
    if (portLed()) spacing = std::max(spacing, lead() / kLeadAcks);
    return std::max(subpacket_, std::min(spacing, window / kWindowAskingPart));
}

qint64 FlowPolicy::window() const {
    // An acknowledgement confirms nothing after its request: the window reaches at least what
    // the line carries until the first request still unanswered can be answered, a round trip
    // and the queue margin beyond it (with none out, beyond the subpacket that asks next).
    // Without that the sender stopped short wherever the requests lay further apart than the
    // pace window leaves room for: on a slow line once the port's lead ended, its requests
    // spaced for the lead, and the line then ran dry for a round trip.
    const qint64 unanswered = expected_.empty()
                                  ? subpacket_
                                  : std::max<qint64>(0, expected_.front().streamPos - confirmed_);
    const qint64 reach =
        unanswered + rate_ * gainPercent() / 100 * (minRttMs_ + kQueueMarginMs) / 1000;
    const qint64 w = std::min(std::max(paceWindow(), reach), kMaxWindowBytes);
    if (!portLed()) return w;
    return std::min(std::max(w, kPortGain * lead()), kMaxWindowBytes);
}

qint64 FlowPolicy::paceWindow() const {
    const qint64 floor = 2 * subpacket_;
    if (rate_ <= 0) return floor;
    const qint64 w = rate_ * gainPercent() / 100 * (2 * minRttMs_ + kWindowMarginMs) / 1000;
    return std::clamp(w, floor, kMaxWindowBytes);
}

}  // namespace wp::zmodem
