// The command mode of the modem engine: what each command line prints.
#include <gtest/gtest.h>

#include "engine_rig.h"

namespace wp::test {
namespace {

// One command-mode case: the bytes sent to a fresh modem, and the whole terminal output they must
// give, echo included. Both are plain C strings, so neither can hold a NUL byte.
struct CommandCase {
    const char* typed;
    // Compared exactly, not searched. "ATE0\r" still shows its own echo, because the bytes are
    // echoed before E0 takes effect at the CR; the line after it shows results only.
    const char* printed;
};

// Each case starts from a fresh modem (echo on, verbal results).
const CommandCase kCommandCases[] = {
    {"AT\r", "AT\r\r\nOK\r\n"},
    {"at\r", "at\r\r\nOK\r\n"},
    {"xyzAT\r", "xyzAT\r\r\nOK\r\n"},  // bytes before "AT" are echoed and ignored
    {"AAT\r", "AAT\r\r\nOK\r\n"},
    {"AT\r\nAT\r", "AT\r\r\nOK\r\nAT\r\r\nOK\r\n"},  // the LF after CR is dropped, not echoed
    {"ATE0\rAT\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
    {"ATE0V0\rAT\r", "ATE0V0\r0\r0\r"},
    {"ATE0Q1\rAT\rATX9\r", "ATE0Q1\r"},
    {"ATE0\rATE2\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rATY\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rATE1Y\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},  // an error stops the line
    {"ATE0\rATS0=2S0?\r", "ATE0\r\r\nOK\r\n\r\n002\r\n\r\nOK\r\n"},
    {"ATE0\rATS7?S12?S2?\r", "ATE0\r\r\nOK\r\n\r\n030\r\n\r\n050\r\n\r\n043\r\n\r\nOK\r\n"},
    {"ATE0\rATS12=256\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rATS32=1\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rATS7\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rATI\r", "ATE0\r\r\nOK\r\n\r\nWirePost network modem\r\n\r\nOK\r\n"},
    {"ATE0\rAT &F &C1 &D2\rAT\r", "ATE0\r\r\nOK\r\n\r\nOK\r\nAT\r\r\nOK\r\n"},  // &F: echo on
    {"ATE0\rAT&K3\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rATM1L2X4H0H\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
    {"ATE0\rATZ\rAT\r", "ATE0\r\r\nOK\r\n\r\nOK\r\nAT\r\r\nOK\r\n"},  // Z: echo on again
    {"ATE0\rATEY\b1\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},                // backspace edits
    {"ATE0\rATO\r", "ATE0\r\r\nOK\r\n\r\nNO CARRIER\r\n"},
    {"ATE0\rATA\r", "ATE0\r\r\nOK\r\n\r\nNO CARRIER\r\n"},
    {"ATE0\rATD\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rATDT\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rATDT0,\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rATDTno-port\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rATDThost:99999\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rATDT5551234\r", "ATE0\r\r\nOK\r\n\r\nNO DIALTONE\r\n"},  // not in the phone book
};

TEST(ModemCommands, EachLinePrintsItsResults) {
    for (const auto& c : kCommandCases) {
        // A new rig for each case, since E0, V0 and Q1 outlast their line and would change what
        // the next case prints.
        EngineRig rig;
        rig.type(c.typed);
        EXPECT_EQ(rig.terminal, QByteArray(c.printed)) << "typed: " << c.typed;
        EXPECT_FALSE(rig.modem.inCall()) << c.typed;
    }
}

TEST(ModemCommands, CommandsArriveInAnySplit) {
    const QByteArray typed = "ATE0\rATS0=3S0?\r";
    EngineRig whole;
    whole.type(typed);
    // Cuts run from 1 to 14 of the 15 bytes, so neither part is empty. A cut may fall inside "AT",
    // inside "S0=3" or just before a CR, so the half-read line has to survive between calls.
    for (qsizetype cut = 1; cut < typed.size(); ++cut) {
        EngineRig split;
        split.type(typed.first(cut));
        split.type(typed.sliced(cut));
        EXPECT_EQ(split.terminal, whole.terminal) << "cut at " << cut;
    }
}

TEST(ModemCommands, OverlongLineAnswersErrorAndTheNextLineWorks) {
    EngineRig rig;
    rig.type("ATE0\r");
    rig.takeTerminal();
    // Harmless two-byte commands fill the line up to the limit; the "AT" in front does not count
    // towards it.
    const QByteArray longest = QByteArray("M0").repeated(ModemEngine::kMaxCommandBytes / 2);
    rig.type("AT" + longest + "\r");
    EXPECT_EQ(rig.takeTerminal(), "\r\nOK\r\n");
    // Two bytes more go over the limit, and the line gives a single ERROR with no OK for its valid
    // part.
    rig.type("AT" + longest + "M0\r");
    EXPECT_EQ(rig.takeTerminal(), "\r\nERROR\r\n");
    rig.type("AT" + QByteArray(100'000, 'M') + "\r");
    EXPECT_EQ(rig.takeTerminal(), "\r\nERROR\r\n");
    rig.type("AT\r");
    EXPECT_EQ(rig.takeTerminal(), "\r\nOK\r\n");
}

TEST(ModemCommands, BinaryGarbageNeitherCrashesNorDials) {
    EngineRig rig;
    rig.type("ATE0\r");
    rig.takeTerminal();
    QByteArray garbage;
    quint32 x = 12345;
    for (int i = 0; i < 200'000; ++i) {
        // Unsigned arithmetic wraps, so the fixed start value gives the same bytes on every run.
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        const char c = static_cast<char>(x >> 24);
        // D could dial, while E and Z could turn echo back on and spoil the size check below.
        garbage += (c == 'D' || c == 'd' || c == 'Z' || c == 'z' || c == 'E' || c == 'e') ? 'x' : c;
    }
    rig.type(garbage);
    // The first CR ends whatever line the garbage left open, so AT starts a new one.
    rig.type("\rAT\r");
    EXPECT_TRUE(rig.terminal.endsWith("\r\nOK\r\n"));
    EXPECT_LT(rig.terminal.size(), 200'000);  // results only: echo is off
    EXPECT_FALSE(rig.did(ModemAction::Kind::Dial));
}

TEST(ModemCommands, NumbersAreLookedUpInThePhoneBook) {
    EngineRig rig;
    QByteArray asked;
    rig.modem.setPhoneBook([&](const QByteArray& number) -> std::optional<NetAddress> {
        asked = number;
        return NetAddress{QStringLiteral("192.0.2.7"), 6401};
    });
    // The leading "0," and the hyphens are gone before the lookup: 0,03-1234-5678 is asked for as
    // 0312345678.
    rig.type("ATE0\rATDT0,03-1234-5678\r");
    EXPECT_EQ(asked, "0312345678");
    // Must stop the test on failure, as back() on an empty vector is undefined.
    ASSERT_TRUE(rig.did(ModemAction::Kind::Dial));
    EXPECT_EQ(rig.actions.back().address.host, QStringLiteral("192.0.2.7"));
    // The call counts from the dial action on; no connection has been reported to the engine yet.
    EXPECT_TRUE(rig.modem.inCall());
}

}  // namespace
}  // namespace wp::test
