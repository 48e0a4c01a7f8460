// The sender's flow model (line_meter.h) alone, over a simulated line under an injected clock:
// the sender hands out what the model allows, asks for acknowledgements where it says, and the
// line carries the bytes at its rate, holds them for its delay and answers. Each case is a
// sequence of events on that line (it speeds up, slows down, loses acknowledgements, errs).
#include <gtest/gtest.h>

#include <deque>

#include "zmodem/line_meter.h"

namespace wp::zmodem {
namespace {

constexpr qint64 kStepMs = 5;                 // the sender's calls: every tick and every answer
constexpr qint64 kFloorBytes = 2 * 1024;      // the window's floor: two subpackets of 1 KB
constexpr qint64 kMaxQueueBytes = 64 * 1024;  // the most the sender keeps queued in a port

struct SimLine {
    LineMeter meter;
    double rate;  // bytes per second the line carries
    qint64 oneWayMs;
    qint64 now = 0;
    qint64 handed = 0;                               // stream bytes handed to the port
    double portFreeMs = 0;                           // when the port has sent all it was handed
    qint64 nextQuery = 0;                            // where the next acknowledgement is asked for
    bool dropAcks = false;                           // the line loses every acknowledgement
    std::deque<std::pair<qint64, qint64>> replies;   // (due time, position) on their way back
    std::deque<std::pair<qint64, qint64>> arrivals;  // (time, bytes) reaching the receiver

    SimLine(double r, qint64 delay) : rate(r), oneWayMs(delay) {
        meter.portEmptied(0, 0);
        // The answer to the file header gives the first round trip.
        meter.expect(-1, 0);
        meter.handedOut(0, 0, 0);
        meter.replied(-1, 2 * oneWayMs);
        now = 2 * oneWayMs;
    }

    void step() {
        now += kStepMs;
        while (!replies.empty() && replies.front().first <= now) {
            meter.replied(replies.front().second, now);
            replies.pop_front();
        }
        // The port holds what the sender may keep queued (its queue limit), as the pump keeps it.
        const qint64 inPort = qint64(std::max(0.0, portFreeMs - double(now)) * rate / 1000);
        const qint64 limit = std::min(meter.paceWindow(kFloorBytes) + 1024, kMaxQueueBytes);
        const qint64 n = std::min(meter.allowance(handed, now), limit - inPort);
        if (n <= 0) return;
        const qint64 spacing = meter.ackSpacing(kFloorBytes, meter.window(kFloorBytes));
        if (nextQuery <= handed) nextQuery = handed + spacing;
        // Every query point inside this hand-out is asked for before it is handed out.
        std::vector<qint64> queries;
        while (nextQuery <= handed + n) {
            meter.expect(nextQuery, nextQuery);
            queries.push_back(nextQuery);
            nextQuery += spacing;
        }
        const double startMs = std::max(double(now), portFreeMs);
        for (qint64 q : queries) {
            const double departMs = startMs + double(q - handed) * 1000 / rate;
            if (!dropAcks) replies.emplace_back(qint64(departMs) + 2 * oneWayMs, q);
        }
        portFreeMs = startMs + double(n) * 1000 / rate;
        arrivals.emplace_back(qint64(portFreeMs) + oneWayMs, n);
        handed += n;
        meter.handedOut(handed, n, now);
    }

    void runFor(qint64 ms) {
        for (const qint64 end = now + ms; now < end;) step();
    }

    // What reached the receiver in [from, to), per second of it.
    double deliveredRate(qint64 fromMs, qint64 toMs) const {
        qint64 bytes = 0;
        for (const auto& [at, n] : arrivals)
            if (at >= fromMs && at < toMs) bytes += n;
        return double(bytes) * 1000 / double(toMs - fromMs);
    }

    // The receiver had everything before `pos`; the port was purged: the sender goes back.
    void errorAt(qint64 pos) {
        replies.clear();
        handed = pos;
        nextQuery = pos;
        portFreeMs = double(now);
        meter.portEmptied(pos, now, true);
    }
};

// The line stays full whatever its rate and delay, and the model finds both: a window that
// does not cover the round trip shows as a delivered rate below the line's (the failure that
// makes a sender crawl on a line with delay), a rate taken from a bunch of acknowledgements as
// a rate far above it.
TEST(ZmodemLineMeter, KeepsLinesOfEveryRateAndDelayFull) {
    struct Case {
        double rate;
        qint64 oneWayMs;
    } cases[] = {
        {3840, 0}, {3840, 20}, {3840, 150}, {11520, 5}, {11520, 50}, {11520, 300}, {1e6, 0},
        {1e6, 10}, {1e6, 30},  {1e6, 80},   {5e6, 5},   {5e6, 20},   {5e6, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " B/s, " << c.oneWayMs << " ms each way");
        SimLine line(c.rate, c.oneWayMs);
        const qint64 runMs = 4000 + 20 * c.oneWayMs;
        line.runFor(runMs);
        // The second half of the run: start-up is over by then on every line here.
        const double delivered = line.deliveredRate(line.now - runMs / 2, line.now - c.oneWayMs);
        EXPECT_GT(delivered, 0.9 * c.rate);
        EXPECT_GT(line.meter.rate(), 0.75 * c.rate);
        EXPECT_LT(line.meter.rate(), 1.5 * c.rate);
        // Neither the wait in the port (a round trip that grows the queue that lengthens it) nor
        // next to nothing (every limit collapses).
        EXPECT_GE(line.meter.minRttMs(), c.oneWayMs);
        EXPECT_LE(line.meter.minRttMs(), 2 * c.oneWayMs + 50);
    }
}

// A line whose rate changes: the model follows it within a few seconds both ways, so neither a
// faster line stays held to the old rate nor a slower one is flooded.
TEST(ZmodemLineMeter, FollowsALineThatSpeedsUpOrSlowsDown) {
    struct Case {
        const char* what;
        double before, after;
        qint64 oneWayMs;
    } cases[] = {
        {"serial line twice as fast", 3840, 7680, 20},
        {"fast line five times faster", 1e6, 5e6, 10},
        {"fast line five times slower", 5e6, 1e6, 10},
        {"slow line a third as fast", 11520, 3840, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimLine line(c.before, c.oneWayMs);
        line.runFor(3000);
        line.rate = c.after;
        line.runFor(6000 + 20 * c.oneWayMs);
        EXPECT_GT(line.deliveredRate(line.now - 2000, line.now - c.oneWayMs), 0.85 * c.after);
        EXPECT_LT(line.meter.rate(), 1.5 * c.after);
        EXPECT_GT(line.meter.rate(), 0.75 * c.after);
        // After a slow-down the model lets the port hold about one round trip and the queue
        // margin of the line, not the seconds of the faster line before.
        const qint64 queued = line.handed - line.meter.confirmedStream();
        const double roundTripBytes = c.after * double(2 * c.oneWayMs + kStepMs) / 1000;
        EXPECT_LT(double(queued), 3 * roundTripBytes + 0.2 * c.after + 4096);
    }
}

// Acknowledgements that stop coming (the request or the answer lost, a receiver gone): the
// answer is overdue once twice the round trip and a margin have passed, and not before.
TEST(ZmodemLineMeter, AnAnswerLostIsOverdueAfterTwoRoundTrips) {
    for (qint64 oneWayMs : {0, 20, 150}) {
        SCOPED_TRACE(oneWayMs);
        SimLine line(11520, oneWayMs);
        line.runFor(3000);
        line.dropAcks = true;
        line.replies.clear();
        const qint64 lostAt = line.now;
        line.step();
        const qint64 rtt = line.meter.minRttMs();
        EXPECT_FALSE(line.meter.answerOverdue(lostAt, lostAt + rtt));
        line.runFor(2 * rtt + 100);
        EXPECT_TRUE(line.meter.answerOverdue(lostAt, line.now));
    }
}

// After an error the sender goes back and the port is purged: the model starts again from the
// rate it knows (the line refills within a few round trips), and the port no longer leads.
TEST(ZmodemLineMeter, AfterAnErrorTheLineRefillsFromTheKnownRate) {
    struct Case {
        double rate;
        qint64 oneWayMs;
    } cases[] = {{3840, 0}, {11520, 50}, {1e6, 10}, {1e6, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " B/s, " << c.oneWayMs << " ms each way");
        SimLine line(c.rate, c.oneWayMs);
        line.runFor(3000);
        line.errorAt(line.meter.confirmedStream());
        EXPECT_FALSE(line.meter.portLed());
        EXPECT_GT(line.meter.rate(), 0.75 * c.rate);  // what was learnt is kept
        line.runFor(2000 + 10 * c.oneWayMs);
        EXPECT_GT(line.deliveredRate(line.now - 1000, line.now - c.oneWayMs), 0.85 * c.rate);
    }
}

}  // namespace
}  // namespace wp::zmodem
