#include "zmodem/line_meter.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "zmodem/pump.h"

namespace wp::zmodem {
namespace {

// A rate sample spans at least this, and at least a quarter of the round trip.
constexpr qint64 kMinRateSpanMs = 5;
// The rate used is the highest sample of this span, or of four round trips when longer.
constexpr qint64 kRateHoldMs = 250;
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
constexpr qint64 kMinAckTripMs = 40;

}  // namespace

void LineMeter::portEmptied(qint64 streamPos, qint64 nowMs, bool afterError) {
    errorSeen_ = errorSeen_ || afterError;
    expected_.clear();
    portQueued_ = 0;
    portAtMs_ = nowMs;
    handed_ = flightFrom_ = streamPos;
    confirmed_ = sampleFrom_ = streamPos;
    confirmedAtMs_ = sampleFromMs_ = nowMs;
    fromIdle_ = true;
}

void LineMeter::handedOut(qint64 streamEnd, qint64 bytes, qint64 nowMs) {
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

void LineMeter::expect(qint64 key, qint64 streamPos) {
    expected_.push_back({key, streamPos, streamPos <= handed_ ? portAtMs_ : -1});
}

bool LineMeter::replied(qint64 key, qint64 nowMs) {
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
    if (p.departMs >= 0 && nowMs >= p.departMs) {
        const qint64 sample = std::max<qint64>(1, nowMs - p.departMs);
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

void LineMeter::rttSample(qint64 ms, qint64 nowMs) {
    if (nowMs - rttSpanFromMs_ >= kRttSpanMs) {
        rttBefore_ = rttNow_;
        rttNow_ = -1;
        rttSpanFromMs_ = nowMs;
    }
    rttNow_ = rttNow_ < 0 ? ms : std::min(rttNow_, ms);
    minRttMs_ = rttBefore_ < 0 ? rttNow_ : std::min(rttNow_, rttBefore_);
}

void LineMeter::rateSample(qint64 nowMs) {
    qint64 span = nowMs - sampleFromMs_;
    if (sampleFromMs_ < 0 || span < std::max(kMinRateSpanMs, minRttMs_ / 4)) return;
    // The first sample after the port was empty began with an idle line: one round trip of it
    // passed before any acknowledgement could come. What is left is the time the line took to
    // carry the data (on a fast line next to nothing: the sample is then high, and start-up
    // finds the line's rate from there within a round trip or two).
    if (std::exchange(fromIdle_, false))
        span = std::max({span - minRttMs_, span / 64, kMinRateSpanMs});
    rates_.push_back({nowMs, (confirmed_ - sampleFrom_) * 1000 / span});
    sampleFrom_ = confirmed_;
    sampleFromMs_ = nowMs;
    const qint64 hold = std::max(kRateHoldMs, 4 * minRttMs_);
    while (rates_.size() > 1 && (rates_.front().atMs < nowMs - hold || rates_.size() > 256))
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

bool LineMeter::answerOverdue(qint64 sinceMs, qint64 nowMs) const {
    qint64 fromMs = sinceMs;
    if (!expected_.empty()) {
        if (expected_.front().departMs < 0) return false;  // still with the caller
        fromMs = std::max(fromMs, expected_.front().departMs);
    }
    return nowMs - fromMs > 2 * minRttMs_ + kMinAckTripMs;
}

qint64 LineMeter::gainPercent() const {
    return starting() ? kStartGainPercent : 100;
}

qint64 LineMeter::allowance(qint64 handedOut, qint64 nowMs) const {
    if (rate_ <= 0 || portLed()) return std::numeric_limits<qint64>::max();
    // Of what the receiver has not confirmed, one round trip's worth is on the line (or its
    // acknowledgement is; in start-up reckoned larger, to find a faster line), and since the
    // latest confirmation the port went on draining.
    const qint64 beyondPort = rate_ * gainPercent() / 100 * minRttMs_ / 1000 +
                              rate_ * kDrainPercent / 100 * (nowMs - confirmedAtMs_) / 1000;
    const qint64 queued = std::max<qint64>(0, handedOut - confirmed_ - beyondPort);
    return kQueueFloorBytes + rate_ * kQueueMarginMs / 1000 - queued;
}

qint64 LineMeter::ackSpacing(qint64 floor, qint64 window) const {
    // Four acknowledgements per round trip (eight in start-up, to find the rate sooner), a
    // round trip reckoned at least 40 ms: a fast line without delay asks about every 512 KB.
    // While the port leads, an eighth of what it took in this flight: as many as that
    // between the first acknowledgement (the first subpacket) and what fills the round trip.
    const qint64 perTrip = starting() ? 8 : 4;
    qint64 spacing = rate_ * (minRttMs_ + kMinAckTripMs) / 1000 / perTrip;
    if (portLed()) spacing = std::max(spacing, (handed_ - flightFrom_) / 8);
    return std::max(floor, std::min(spacing, window / 4));
}

qint64 LineMeter::window(qint64 floor) const {
    const qint64 w = paceWindow(floor);
    if (!portLed()) return w;
    return std::min(std::max(w, kPortGain * (handed_ - flightFrom_)), kMaxWindowBytes);
}

qint64 LineMeter::paceWindow(qint64 floor) const {
    if (rate_ <= 0) return floor;
    const qint64 w = rate_ * gainPercent() / 100 * (2 * minRttMs_ + kWindowMarginMs) / 1000;
    return std::clamp(w, floor, kMaxWindowBytes);
}

}  // namespace wp::zmodem
