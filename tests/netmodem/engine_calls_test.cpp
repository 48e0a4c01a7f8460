// Calls through the modem engine: dialling, answering, data mode and its escape, hang-up.
#include <gtest/gtest.h>

#include <functional>

#include "engine_rig.h"

namespace wp::test {
namespace {

using Kind = ModemAction::Kind;

// Each row starts from a dial already under way. An empty printed means that the modem is still
// dialling, not that the call failed.
struct DialCase {
    const char* name;
    std::function<void(EngineRig&)> after;  // what happens once the dial has started
    const char* printed;
    bool connected;
};

// An opened connection alone prints nothing: CONNECT waits for the whole answer line, however it
// is split. Bytes right behind that line already belong to the call, so "hello" follows CONNECT on
// the terminal. A peer that sends something else, or a line that never ends, gets NO CARRIER. The
// S7 row stays silent for 29,900 ms and gives up at 30,000 ms.
const DialCase kDialCases[] = {
    {"answered",
     [](EngineRig& r) {
         r.opened();
         r.fromPeer(ModemEngine::answerLine() + "hello");
     },
     "\r\nCONNECT 9600\r\nhello", true},
    {"answer line split byte by byte",
     [](EngineRig& r) {
         r.opened();
         for (char c : ModemEngine::answerLine()) r.fromPeer(QByteArray(1, c));
     },
     "\r\nCONNECT 9600\r\n", true},
    {"busy",
     [](EngineRig& r) {
         r.opened();
         r.fromPeer(ModemEngine::busyLine());
     },
     "\r\nBUSY\r\n", false},
    {"refused", [](EngineRig& r) { r.closed(); }, "\r\nNO CARRIER\r\n", false},
    {"closed before the answer",
     [](EngineRig& r) {
         r.opened();
         r.closed();
     },
     "\r\nNO CARRIER\r\n", false},
    {"not a modem",
     [](EngineRig& r) {
         r.opened();
         r.fromPeer("HTTP/1.0 400 Bad Request\r\n");
     },
     "\r\nNO CARRIER\r\n", false},
    {"endless status line",
     [](EngineRig& r) {
         r.opened();
         r.fromPeer(QByteArray(100'000, 'x'));
     },
     "\r\nNO CARRIER\r\n", false},
    {"no answer within S7",
     [](EngineRig& r) {
         r.opened();
         r.advance(29'900);
         EXPECT_EQ(r.terminal, "");
         r.advance(100);
     },
     "\r\nNO ANSWER\r\n", false},
    {"a key stops the dial", [](EngineRig& r) { r.type("x"); }, "\r\nNO CARRIER\r\n", false},
    {"the LF after the command does not", [](EngineRig& r) { r.type("\n"); }, "", false},
};

TEST(ModemCalls, DialOutcomes) {
    for (const auto& c : kDialCases) {
        EngineRig rig;
        // With the echo off, the terminal holds only the modem's own results, which the rows can
        // compare exactly.
        rig.type("ATE0\r");
        rig.type("ATDT0,127.0.0.1:6401\r");
        rig.takeTerminal();
        // Fatal, since front() on an empty list would be undefined.
        ASSERT_TRUE(rig.did(Kind::Dial)) << c.name;
        EXPECT_EQ(rig.actions.front().address.port, 6401) << c.name;
        c.after(rig);
        EXPECT_EQ(rig.terminal, QByteArray(c.printed)) << c.name;
        EXPECT_EQ(rig.modem.carrier(), c.connected) << c.name;
        // A dial that fails never had a carrier, so it must not report a change either.
        EXPECT_EQ(rig.did(Kind::CarrierChanged), c.connected) << c.name;
        // Only a failed dial that printed a result is over. The LF row is neither connected nor
        // ended: its call must still be in progress, with no hang-up.
        const bool ended = !c.connected && c.printed[0] != '\0';
        EXPECT_EQ(rig.did(Kind::HangUp), ended) << c.name;
        EXPECT_EQ(rig.modem.inCall(), !ended) << c.name;
    }
}

TEST(ModemCalls, IncomingCallRingsUntilAnswered) {
    EngineRig rig;
    rig.type("ATE0\r");
    rig.takeTerminal();
    EXPECT_TRUE(rig.incoming());
    EXPECT_EQ(rig.takeTerminal(), "\r\nRING\r\n");
    rig.fromPeer("a caller's chatter before the answer is not kept");
    // One millisecond short of the interval is still silent; the next one rings.
    rig.advance(ModemEngine::kRingIntervalMs - 1);
    EXPECT_EQ(rig.takeTerminal(), "");
    rig.advance(1);
    EXPECT_EQ(rig.takeTerminal(), "\r\nRING\r\n");
    EXPECT_FALSE(rig.incoming());  // a second caller gets BUSY
    rig.type("ATA\r");
    // The exact match also shows that the caller's early chatter is not delivered late, after
    // CONNECT.
    EXPECT_EQ(rig.takeTerminal(), "\r\nCONNECT 9600\r\n");
    // The answer line goes to the caller, whose modem waits for it before it prints CONNECT, as in
    // the dial table.
    EXPECT_EQ(rig.takeNetwork(), ModemEngine::answerLine());
    EXPECT_TRUE(rig.did(Kind::Answer));
    EXPECT_TRUE(rig.modem.inDataMode());
    // One ring on arrival and one after the interval; the refused second caller must not add a
    // third.
    int rings = 0;
    for (const auto& a : rig.actions) rings += a.kind == Kind::Ring;
    EXPECT_EQ(rings, 2);
}

TEST(ModemCalls, AutoAnswerAfterS0Rings) {
    EngineRig rig;
    // S0=2 answers on the second ring: the first comes with the call, the second one interval
    // later, and CONNECT follows it within the same step without an ATA.
    rig.type("ATE0S0=2\r");
    rig.takeTerminal();
    rig.incoming();
    EXPECT_EQ(rig.takeTerminal(), "\r\nRING\r\n");
    rig.advance(ModemEngine::kRingIntervalMs);
    EXPECT_EQ(rig.takeTerminal(), "\r\nRING\r\n\r\nCONNECT 9600\r\n");
    EXPECT_TRUE(rig.modem.carrier());
}

TEST(ModemCalls, CallerGivingUpStopsTheRinging) {
    EngineRig rig;
    rig.type("ATE0\r");
    rig.incoming();
    rig.takeTerminal();
    rig.closed();
    rig.advance(10'000);
    EXPECT_EQ(rig.takeTerminal(), "");
    EXPECT_FALSE(rig.modem.inCall());
    // The abandoned call must leave no state behind, or the next caller would be turned away as
    // busy.
    EXPECT_TRUE(rig.incoming());  // free for the next caller
}

TEST(ModemData, EightBitCleanBothWays) {
    // Both ways of handing bytes to the engine must give the same result.
    for (const bool wholeArrays : {false, true}) {
        SCOPED_TRACE(wholeArrays ? "whole arrays" : "views");
        EngineRig rig;
        rig.connectAsCaller();
        rig.wholeArrays = wholeArrays;
        QByteArray all;
        for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
        // Both runs of pluses follow other data without a pause, so neither is an escape, even
        // with silence after the last one. The wait before the checks lets pluses that were held
        // back as a possible escape go out.
        all += "+++ATH\r+++";
        rig.type(all);
        rig.fromPeer(all);
        rig.advance(5000);
        EXPECT_EQ(rig.takeNetwork(), all);
        EXPECT_EQ(rig.takeTerminal(), all);
        EXPECT_TRUE(rig.modem.inDataMode());
    }
}

// One escape attempt: gaps (ms) before each piece typed in data mode, then a wait.
struct EscapeCase {
    const char* name;
    std::vector<std::pair<qint64, QByteArray>> typed;
    qint64 waitAfterMs;
    QByteArray sent;  // what reaches the peer
    bool escaped;
};

// An escape is exactly three pluses with at least 1000 ms of quiet on both sides. Until that is
// decided they are held back: after 999 ms nothing has been sent, yet the modem is still in data
// mode. Whatever breaks the pattern releases them in order, so "+++" and then "x" after 500 ms
// arrives as "+++x". Pauses of 300 ms between the pluses are allowed, 1000 ms are not.
const EscapeCase kEscapeCases[] = {
    {"guarded", {{1000, "+++"}}, 1000, "", true},
    {"one plus at a time", {{1000, "+"}, {300, "+"}, {300, "+"}}, 1000, "", true},
    {"guard after cut short", {{1000, "+++"}, {500, "x"}}, 1000, "+++x", false},
    {"no guard before", {{1000, "a"}, {500, "+++"}}, 1000, "a+++", false},
    {"inside data", {{1000, "ab+++cd"}}, 1000, "ab+++cd", false},
    {"after a held plus turned data", {{1000, "+x+++"}}, 1000, "+x+++", false},
    {"guarded after a long run",
     {{1000, "++x" + QByteArray(5000, 'y')}, {1000, "+++"}},
     1000,
     "++x" + QByteArray(5000, 'y'),
     true},
    {"only two", {{1000, "++"}}, 1000, "++", false},
    {"pluses too far apart", {{1000, "+"}, {1000, "+"}, {1000, "+"}}, 1000, "+++", false},
    {"four pluses", {{1000, "++++"}}, 1000, "++++", false},
    {"guard after not over yet", {{1000, "+++"}}, 999, "", false},
    {"guard before just short", {{1000, "x"}, {999, "+++"}}, 1000, "x+++", false},
    {"guard before just long enough", {{1000, "x"}, {1000, "+++"}}, 1000, "x", true},
};

TEST(ModemData, EscapeNeedsGuardTimeBeforeAndAfter) {
    for (const bool wholeArrays : {false, true}) {
        SCOPED_TRACE(wholeArrays ? "whole arrays" : "views");
        for (const auto& c : kEscapeCases) {
            EngineRig rig;
            rig.connectAsCaller();
            rig.wholeArrays = wholeArrays;
            for (const auto& [gap, bytes] : c.typed) {
                // The gap comes before its piece, so the first one is the quiet time since the
                // call was connected.
                rig.advance(gap);
                rig.type(bytes);
            }
            rig.advance(c.waitAfterMs);
            EXPECT_EQ(rig.takeNetwork(), c.sent) << c.name;
            EXPECT_EQ(rig.takeTerminal(), c.escaped ? "\r\nOK\r\n" : "") << c.name;
            EXPECT_EQ(rig.modem.inDataMode(), !c.escaped) << c.name;
            // Escaping only changes the mode; the call itself stays up.
            EXPECT_TRUE(rig.modem.carrier()) << c.name;
        }
    }
}

TEST(ModemData, EscapeThenOnlineThenHangUp) {
    EngineRig rig;
    rig.connectAsCaller();
    rig.advance(1000);
    rig.type("+++");
    rig.advance(1000);
    EXPECT_EQ(rig.takeTerminal(), "\r\nOK\r\n");
    EXPECT_FALSE(rig.modem.acceptsNetworkData());  // the peer's bytes wait in the connection
    // A dial during a call is refused without harming it: ATO still finds the call and goes back
    // on line.
    rig.type("ATD127.0.0.1:1\r");
    EXPECT_EQ(rig.takeTerminal(), "\r\nERROR\r\n");
    rig.type("ATO\r");
    EXPECT_EQ(rig.takeTerminal(), "\r\nCONNECT 9600\r\n");
    rig.type("data");
    // Exact, so neither the first escape nor the commands typed after it have leaked to the peer.
    EXPECT_EQ(rig.takeNetwork(), "data");
    rig.advance(1000);
    rig.type("+++");
    rig.advance(1000);
    rig.type("ATH\r\n");
    // One OK for the escape and one for ATH; the LF after the command adds nothing.
    EXPECT_EQ(rig.takeTerminal(), "\r\nOK\r\n\r\nOK\r\n");
    EXPECT_TRUE(rig.did(Kind::HangUp));
    EXPECT_TRUE(rig.did(Kind::CarrierChanged));
    EXPECT_FALSE(rig.modem.carrier());
    EXPECT_EQ(rig.takeNetwork(), "");
}

TEST(ModemData, RemoteHangUpPrintsNoCarrier) {
    for (const bool escapedFirst : {false, true}) {
        EngineRig rig;
        rig.connectAsCaller();
        // The remote end may hang up in data mode or after an escape, and the result must be the
        // same. The OK of the escape is taken away first so that only NO CARRIER is compared.
        if (escapedFirst) {
            rig.advance(1000);
            rig.type("+++");
            rig.advance(1000);
            rig.takeTerminal();
        }
        rig.closed();
        EXPECT_EQ(rig.takeTerminal(), "\r\nNO CARRIER\r\n");
        EXPECT_FALSE(rig.modem.carrier());
        EXPECT_TRUE(rig.did(Kind::CarrierChanged));
        rig.type("AT\r");  // back in command mode
        EXPECT_EQ(rig.takeTerminal(), "\r\nOK\r\n");
    }
}

TEST(ModemData, ClosingThePortEndsTheCallWithoutAResult) {
    EngineRig rig;
    rig.connectAsCaller();
    // The engine is called directly here, so collect() has to fetch its actions before they are
    // checked.
    rig.modem.terminalClosed(rig.now);
    rig.collect();
    EXPECT_TRUE(rig.did(Kind::HangUp));
    EXPECT_FALSE(rig.modem.carrier());
    EXPECT_EQ(rig.takeTerminal(), "");
}

}  // namespace
}  // namespace wp::test
