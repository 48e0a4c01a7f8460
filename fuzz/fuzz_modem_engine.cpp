// The network modem's command parser and call states, driven as a confused or hostile terminal
// and network could drive them. The input is a sequence of steps; each step's first byte picks
// what happens (terminal bytes, network bytes, a call arriving, a dialled connection opening,
// a connection or the port closing) and how far time moves before it, and poll() is called at
// every deadline the engine names on the way.
//
// What comes out of one step must stay in proportion to what went in, the registers must stay
// bytes, and a deadline must never stay due once poll() has run at it (a modem spinning on a
// timer).
#include <optional>

#include "fuzz_common.h"
#include "line/netmodem/modem_engine.h"

namespace {

using namespace wp;

// Per byte fed, the most a step may answer: every byte of a command line can be an "I",
// which answers with the identity line, and the line's end may come in a later step than the
// rest of it.
constexpr qsizetype kOutPerByte = 64;
constexpr qsizetype kOutPerStep = 512;
constexpr int kMaxPollsPerStep = 10000;

struct Driver {
    ModemEngine modem;
    qint64 now = 1'000'000;
    bool dialPending = false;  // a Dial action was taken and not yet answered by the network

    // Moves time on to `to`, polling at every deadline on the way.
    void advance(qint64 to) {
        for (int polls = 0;; ++polls) {
            std::optional<qint64> due = modem.nextDeadlineMs();
            if (!due || *due > to) break;
            WP_FUZZ_CHECK(polls < kMaxPollsPerStep);
            now = std::max(now, *due);
            modem.poll(now);
            std::optional<qint64> next = modem.nextDeadlineMs();
            WP_FUZZ_CHECK(!next || *next > now || *next != *due);
            drain(0);
        }
        now = std::max(now, to);
        modem.poll(now);
        drain(0);
    }

    // Takes every output and checks it against what the step fed in.
    void drain(qsizetype fed) {
        const qsizetype bound = kOutPerStep + kOutPerByte * (fed + ModemEngine::kMaxCommandBytes);
        WP_FUZZ_CHECK(modem.takeTerminalOutput().size() <= bound);
        WP_FUZZ_CHECK(modem.takeNetworkOutput().size() <= bound);
        std::vector<ModemAction> actions = modem.takeActions();
        WP_FUZZ_CHECK(static_cast<qsizetype>(actions.size()) <= 8 + fed);
        for (const ModemAction& action : actions) {
            if (action.kind == ModemAction::Kind::Dial) dialPending = true;
            if (action.kind == ModemAction::Kind::HangUp) dialPending = false;
        }
        for (int i = 0; i < 32; ++i) WP_FUZZ_CHECK(modem.reg(i) >= 0 && modem.reg(i) <= 255);
        WP_FUZZ_CHECK(!modem.inDataMode() || modem.carrier());
        WP_FUZZ_CHECK(!modem.carrier() || modem.inCall());
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wp::fuzz::InitProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wp::fuzz::Input in(data, size);
    Driver d;
    // Numbers starting with 1 are in the phone book; others are not.
    d.modem.setPhoneBook([](const QByteArray& number) -> std::optional<NetAddress> {
        if (number.startsWith('1')) return NetAddress{QStringLiteral("127.0.0.1"), 6401};
        return std::nullopt;
    });
    while (!in.empty()) {
        std::uint8_t step = in.byte();
        // Steps 0-15 ms apart mostly, up to 5 s for the waits on guard times, rings and dials.
        qint64 gap = (step & 0x08) ? in.byte() * 20 : (step >> 4);
        d.advance(d.now + gap);
        switch (step & 0x07) {
            case 0:
            case 1:
            case 2: {
                QByteArrayView bytes = in.take(1 + (step >> 4));
                d.modem.fromTerminal(bytes, d.now);
                d.drain(bytes.size());
                break;
            }
            case 3: {
                QByteArrayView bytes = in.take(1 + (step >> 4));
                if (d.modem.acceptsNetworkData()) d.modem.networkData(bytes, d.now);
                d.drain(bytes.size());
                break;
            }
            case 4:
                // A refused call is answered BUSY by the owner; the engine stays as it was.
                (void)d.modem.incomingCall(d.now);
                d.drain(0);
                break;
            case 5:
                if (d.dialPending) {
                    d.dialPending = false;
                    d.modem.outgoingConnected(d.now);
                }
                d.drain(0);
                break;
            case 6:
                d.modem.networkClosed(d.now);
                d.dialPending = false;
                d.drain(0);
                break;
            case 7:
                d.modem.terminalClosed(d.now);
                d.dialPending = false;
                d.drain(0);
                break;
        }
    }
    return 0;
}
