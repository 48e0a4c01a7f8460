// The sender's flow model (flow_policy.h) alone, over a simulated line under an injected clock:
// the sender hands out what the model allows, asks for acknowledgements where it says, and the
// line carries the bytes at its rate, holds them for its delay and answers. Each case is a
// sequence of events on that line (it speeds up, slows down, loses acknowledgements, errs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <vector>

#include "zmodem/flow_policy.h"

namespace wp::zmodem {
namespace {

constexpr qint64 kStepMs = 5;  // the sender's calls: every tick and every answer

struct SimLine {
    FlowPolicy flow;
    double rate;  // bytes per second the line carries
    qint64 oneWayMs;
    qint64 now = 0;
    qint64 handed = 0;      // stream bytes handed to the port
    double portFreeMs = 0;  // when the port has sent all it was handed
    qint64 nextQuery = 0;   // where the next acknowledgement is asked for
    bool dropAcks = false;  // the line loses every acknowledgement
    qint64 portBuffer = 0;  // what the port takes beyond the sender's queue (a kernel's buffer)
    qint64 acked = 0;       // the latest acknowledgement
    double offered = 0;     // > 0: the sender has data for only this many bytes per second
    double credit = 0;
    std::deque<std::pair<qint64, qint64>> replies;   // (due time, position) on their way back
    std::deque<std::pair<qint64, qint64>> arrivals;  // (time, bytes) reaching the receiver

    SimLine(double r, qint64 delay) : rate(r), oneWayMs(delay) {
        // The answer to the file header gives the first round trip; data starts then.
        flow.expect(-1, 0);
        flow.handedOut(0, 0, 0);
        flow.replied(-1, 2 * oneWayMs);
        now = 2 * oneWayMs;
        flow.restarted(0, false, now);
    }

    void step() {
        now += kStepMs;
        while (!replies.empty() && replies.front().first <= now) {
            flow.replied(replies.front().second, now);
            acked = std::max(acked, replies.front().second);
            replies.pop_front();
        }
        // The sender's queue holds what it may keep queued (its queue limit), as the pump keeps
        // it, and the port takes what its own buffer holds; the sender stops at a full window.
        const qint64 inPort = qint64(std::max(0.0, portFreeMs - double(now)) * rate / 1000);
        const qint64 limit = flow.queueLimit();
        const qint64 window = flow.window();
        qint64 n = std::min(
            {flow.allowance(handed, now), limit + portBuffer - inPort, window - (handed - acked)});
        if (offered > 0) {
            credit = std::min(credit + offered * kStepMs / 1000, offered / 10);
            n = std::min(n, qint64(credit));
        }
        if (n <= 0) return;
        const qint64 spacing = flow.ackSpacing(window);
        if (nextQuery <= handed) nextQuery = handed + spacing;
        // Every query point inside this hand-out is asked for before it is handed out.
        std::vector<qint64> queries;
        while (nextQuery <= handed + n) {
            flow.expect(nextQuery, nextQuery);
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
        if (offered > 0) credit -= double(n);
        flow.handedOut(handed, n, now);
    }

    void runFor(qint64 ms) {
        for (const qint64 end = now + ms; now < end;) step();
    }

    // When the receiver had `bytes` (the line carries a hand-out at its rate), or -1.
    qint64 timeOf(qint64 bytes) const {
        qint64 got = 0;
        for (const auto& [at, n] : arrivals)
            if ((got += n) >= bytes) return at - qint64(double(got - bytes) * 1000 / rate);
        return -1;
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
        handed = acked = pos;
        nextQuery = pos;
        portFreeMs = double(now);
        flow.restarted(pos, true, now);
    }
};

// The line stays full whatever its rate and delay, and the model finds both: a window that
// does not cover the round trip shows as a delivered rate below the line's (the failure that
// makes a sender crawl on a line with delay), a rate taken from a bunch of acknowledgements as
// a rate far above it.
TEST(ZmodemFlowPolicy, KeepsLinesOfEveryRateAndDelayFull) {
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
        EXPECT_GT(line.flow.rate(), 0.75 * c.rate);
        EXPECT_LT(line.flow.rate(), 1.5 * c.rate);
        // Neither the wait in the port (a round trip that grows the queue that lengthens it) nor
        // next to nothing (every limit collapses).
        EXPECT_GE(line.flow.minRttMs(), c.oneWayMs);
        EXPECT_LE(line.flow.minRttMs(), 2 * c.oneWayMs + 50);
    }
}

// A line whose rate changes: the model follows it within a few seconds both ways, so neither a
// faster line stays held to the old rate nor a slower one is flooded.
TEST(ZmodemFlowPolicy, FollowsALineThatSpeedsUpOrSlowsDown) {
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
        EXPECT_LT(line.flow.rate(), 1.5 * c.after);
        EXPECT_GT(line.flow.rate(), 0.75 * c.after);
        // After a slow-down the model lets the port hold about one round trip and the queue
        // margin of the line, not the seconds of the faster line before.
        const qint64 queued = line.handed - line.flow.confirmedStream();
        const double roundTripBytes = c.after * double(2 * c.oneWayMs + kStepMs) / 1000;
        EXPECT_LT(double(queued), 3 * roundTripBytes + 0.2 * c.after + 4096);
    }
}

// Acknowledgements that stop coming (the request or the answer lost, a receiver gone): the
// answer is overdue once twice the round trip and a margin have passed, and not before.
TEST(ZmodemFlowPolicy, AnAnswerLostIsOverdueAfterTwoRoundTrips) {
    for (qint64 oneWayMs : {0, 20, 150}) {
        SCOPED_TRACE(oneWayMs);
        SimLine line(11520, oneWayMs);
        line.runFor(3000);
        line.dropAcks = true;
        line.replies.clear();
        const qint64 lostAt = line.now;
        line.step();
        const qint64 rtt = line.flow.minRttMs();
        EXPECT_FALSE(line.flow.answerOverdue(lostAt, lostAt + rtt));
        line.runFor(2 * rtt + 100);
        EXPECT_TRUE(line.flow.answerOverdue(lostAt, line.now));
    }
}

// After an error the sender goes back and the port is purged: the model starts again from the
// rate it knows (the line refills within a few round trips), and the port no longer leads.
TEST(ZmodemFlowPolicy, AfterAnErrorTheLineRefillsFromTheKnownRate) {
    struct Case {
        double rate;
        qint64 oneWayMs;
    } cases[] = {{3840, 0}, {11520, 50}, {1e6, 10}, {1e6, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " B/s, " << c.oneWayMs << " ms each way");
        SimLine line(c.rate, c.oneWayMs);
        line.runFor(3000);
        line.errorAt(line.flow.confirmedStream());
        EXPECT_FALSE(line.flow.portLed());
        EXPECT_GT(line.flow.rate(), 0.75 * c.rate);  // what was learnt is kept
        line.runFor(2000 + 10 * c.oneWayMs);
        EXPECT_GT(line.deliveredRate(line.now - 1000, line.now - c.oneWayMs), 0.85 * c.rate);
    }
}

// A fast line whose port takes what it is given (a network socket, a pty to a relay): from the
// first round trip on the line is full, whatever its delay, and what the start-up costs grows
// smoothly with the delay. A rule that lets the port lead only above some round trip shows as a
// step between two neighbouring delays (a 60 ms round trip paid three times what an 80 ms one
// did), and one that never lets it lead as a start-up of many round trips on a long line.
TEST(ZmodemFlowPolicy, StartUpCostGrowsSmoothlyWithTheDelay) {
    constexpr double kRate = 5e6;
    constexpr qint64 kBytes = 4 << 20;
    std::vector<std::pair<qint64, qint64>> costs;  // (one-way delay, ms beyond the ideal)
    for (qint64 oneWayMs = 0; oneWayMs <= 150; oneWayMs += 5) {
        SimLine line(kRate, oneWayMs);
        line.portBuffer = 8 << 20;
        const qint64 startMs = line.now;
        while (line.timeOf(kBytes) < 0 && line.now < 60000) line.step();
        const qint64 idealMs = startMs + oneWayMs + qint64(kBytes * 1000 / kRate);
        costs.emplace_back(oneWayMs, line.timeOf(kBytes) - idealMs);
    }
    // Today about 20 ms everywhere (the first hand-outs, before the port is busy). A start-up
    // that needs round trips of its own costs one at 35 ms each way already.
    for (std::size_t i = 0; i < costs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << costs[i].first << " ms each way");
        EXPECT_LE(costs[i].second, 60);
        if (i > 0) {
            EXPECT_LE(std::abs(costs[i].second - costs[i - 1].second), 25);
        }
    }
}

// A slow line whose port holds a buffer of its own (a pty's, some 24 KB): in start-up the port
// leads, and the requests for acknowledgements in what it took are spaced for the lead (an
// eighth of it). Once the first acknowledgements show the wait the lead ends, and the window
// falls to the pace window, two subpackets on a slow line. Counted from the latest confirmation
// alone it did not reach past the lead's last stretch without a request and the round trip
// beyond it: the line ran dry for a round trip, so the cost grew with the delay (at 3840 B/s
// with a 24 KB buffer 100 ms at 80 ms each way, 340 ms at 200 ms) and fell again where the
// pace window outgrew two subpackets (a step). The line stays full at every delay instead.
TEST(ZmodemFlowPolicy, ASlowLineStaysFullWhenThePortStopsLeading) {
    struct Case {
        double rate;
        qint64 portBuffer;
    } cases[] = {{3840, 16 << 10}, {3840, 24 << 10}, {11520, 16 << 10}, {11520, 24 << 10}};
    for (const Case& c : cases) {
        for (qint64 oneWayMs = 0; oneWayMs <= 300; oneWayMs += 10) {
            SCOPED_TRACE(testing::Message() << c.rate << " B/s, a port buffer of " << c.portBuffer
                                            << " bytes, " << oneWayMs << " ms each way");
            SimLine line(c.rate, oneWayMs);
            line.portBuffer = c.portBuffer;
            const qint64 bytes = qint64(c.rate) * 20;  // 20 s of the line
            const qint64 startMs = line.now;
            while (line.timeOf(bytes) < 0 && line.now < 60000) line.step();
            ASSERT_GE(line.timeOf(bytes), 0);
            // Today 5 ms everywhere (the first hand-out, before the port is busy); a round trip
            // lost is 2 x the delay, so at 20 ms each way and more the bound catches it.
            const qint64 idealMs = startMs + oneWayMs + qint64(double(bytes) * 1000 / c.rate);
            EXPECT_LE(line.timeOf(bytes) - idealMs, 30);
        }
    }
}

// Subpackets over a session, as a table of event sequences on a line whose rate is known: they
// start at 2 KB, grow on a clean line, halve on each error; a slow line that has seen an error
// sizes them by its clean run (a noisy serial line that kept large subpackets would lose a
// whole 8 KB to every error).
TEST(ZmodemFlowPolicy, SubpacketsFollowTheErrors) {
    enum Kind { Carry, Error, NewFile };
    struct Step {
        Kind kind;
        qint64 bytes;   // Carry: file bytes sent clean, one subpacket at a time
        qint64 expect;  // the subpacket size afterwards
    };
    struct Case {
        const char* what;
        double rate;
        std::vector<Step> steps;
    } cases[] = {
        {"fast and clean: doubling every 32 KB",
         1e6,
         {{NewFile, 0, 2048},
          {Carry, 32 * 1024, 4096},
          {Carry, 32 * 1024, 8192},
          {Carry, 1 << 20, 8192}}},
        {"fast with errors: halving down to 512 bytes, then growing again",
         1e6,
         {{Carry, 64 * 1024, 8192},
          {Error, 0, 4096},
          {Error, 0, 2048},
          {Error, 0, 1024},
          {Error, 0, 512},
          {Error, 0, 512},
          {Carry, 32 * 1024, 1024}}},
        {"slow and clean: doubling every 64 KB",
         11520,
         {{NewFile, 0, 2048}, {Carry, 32 * 1024, 2048}, {Carry, 32 * 1024, 4096}}},
        {"slow after an error: by the clean run since it",
         11520,
         {{Carry, 128 * 1024, 8192},
          {Error, 0, 512},
          {Carry, 32 * 1024, 512},
          {Carry, 128 * 1024, 1024},
          {Carry, 512 * 1024, 2048},
          {Carry, 8 << 20, 8192}}},
        {"slow, a new file after errors: the prior clean run of a file's start",
         11520,
         {{Error, 0, 512}, {NewFile, 0, 2048}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimLine line(c.rate, 10);
        line.runFor(2000);  // the rate is known
        for (const Step& step : c.steps) {
            switch (step.kind) {
                case Carry:
                    for (qint64 sent = 0; sent < step.bytes;) {
                        const qint64 n = line.flow.subpacket();
                        line.flow.carried(n);
                        sent += n;
                    }
                    break;
                case Error:
                    line.flow.restarted(line.handed, true, line.now);
                    break;
                case NewFile:
                    line.flow.restarted(line.handed, false, line.now);
                    break;
            }
            EXPECT_EQ(line.flow.subpacket(), step.expect);
        }
    }
}

// A request to go back to where the sender just went back to: set aside when it comes sooner
// than a round trip after going back (about data sent before it), acted on once the
// acknowledgement due is overdue and twice the usual recovery has passed (the resent data was
// damaged too). Acting at once would resend a round trip of data for every stale request;
// never acting would leave the receiver waiting for what it asked.
TEST(ZmodemFlowPolicy, ARepeatedRequestIsSetAsideOnlyWhileItCanBeStale) {
    SimLine line(1e6, 50);
    line.runFor(2000);
    const qint64 rtt = line.flow.minRttMs();
    ASSERT_GE(rtt, 100);
    const qint64 restartMs = line.now;
    line.errorAt(line.flow.confirmedStream());
    EXPECT_TRUE(line.flow.repeatTooSoon(restartMs, restartMs + rtt / 2));
    EXPECT_FALSE(line.flow.repeatTooSoon(restartMs, restartMs + rtt));
    line.dropAcks = true;  // what was resent is lost as well
    line.step();
    // No recovery seen yet in this session: a second passes first.
    EXPECT_FALSE(line.flow.doubtedRepeatMeant(restartMs, restartMs + 3 * rtt));
    EXPECT_TRUE(line.flow.doubtedRepeatMeant(restartMs, restartMs + 1000 + 3 * rtt));
    // Once a recovery took 150 ms, twice that (and the answer overdue) is enough.
    line.flow.recovered(restartMs, restartMs + 150);
    EXPECT_FALSE(line.flow.doubtedRepeatMeant(restartMs, restartMs + 2 * rtt));
    EXPECT_TRUE(line.flow.doubtedRepeatMeant(restartMs, restartMs + 2 * rtt + 150));
}

// The time comes in whole milliseconds: on a line whose round trip is a few of them, a request
// in the same millisecond as going back, or the next, may be about the resent data. Set aside,
// it waited for doubtedRepeatMeant (40 ms and more, then the next tick) where the round trip
// is 1-2 ms: on a noisy unpaced pty line that made some runs three times slower than others.
// A longer round trip keeps the rule.
TEST(ZmodemFlowPolicy, ARepeatIsSetAsideOnlyWhenTheClocksStepCannotHideARoundTrip) {
    const struct Case {
        qint64 oneWayMs, afterMs;
        bool tooSoon;
    } cases[] = {
        {0, 0, false}, {0, 1, false},  {1, 0, false},   {1, 1, false},
        {10, 1, true}, {10, 14, true}, {10, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.oneWayMs << " ms each way, " << c.afterMs << " ms after");
        SimLine line(1e6, c.oneWayMs);
        line.runFor(500);
        const qint64 restartMs = line.now;
        line.errorAt(line.flow.confirmedStream());
        EXPECT_EQ(line.flow.repeatTooSoon(restartMs, restartMs + c.afterMs), c.tooSoon)
            << "shortest round trip " << line.flow.minRttMs() << " ms";
    }
}

// A sender that for a while has less to send than the line carries (the disk, a busy machine)
// measures a delivery rate below the line's; the port then empties faster than the model
// reckons, and replies come sooner after their reckoned departure than any round trip. Taken
// as round trips, they shrank the limits, the sender kept the line even less busy, and rate
// and round trip fell together for the rest of the file (at 50 ms each way: 0.86 of the line).
TEST(ZmodemFlowPolicy, ALineLeftIdleAWhileIsFilledAgain) {
    for (qint64 oneWayMs : {20, 50, 60, 100}) {
        SCOPED_TRACE(testing::Message() << oneWayMs << " ms each way");
        SimLine line(11520, oneWayMs);
        line.runFor(3000);
        line.offered = 9000;
        line.runFor(5000);
        line.offered = 0;
        line.runFor(6000);
        EXPECT_GE(line.flow.minRttMs() * 8, 2 * oneWayMs * 7);
        EXPECT_GT(line.deliveredRate(line.now - 3000, line.now - oneWayMs), 0.9 * line.rate);
    }
}

}  // namespace
}  // namespace wp::zmodem
