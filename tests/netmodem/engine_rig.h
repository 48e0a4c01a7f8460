// A modem engine with its own clock and everything it printed, for tests without sockets.
#pragma once

#include <QByteArray>
#include <vector>

#include "line/netmodem/modem_engine.h"

namespace wp::test {

struct EngineRig {
    ModemEngine modem;
    qint64 now = 10'000;
    QByteArray terminal;  // everything printed to the terminal
    QByteArray network;   // everything sent to the peer
    std::vector<ModemAction> actions;
    // Bytes go in as whole arrays (the way the line hands them on) instead of views.
    bool wholeArrays = false;

    void collect() {
        terminal += modem.takeTerminalOutput();
        network += modem.takeNetworkOutput();
        for (auto& action : modem.takeActions()) actions.push_back(action);
    }
    void type(QByteArrayView bytes) {
        if (wholeArrays)
            modem.fromTerminal(bytes.toByteArray(), now);
        else
            modem.fromTerminal(bytes, now);
        collect();
    }
    void advance(qint64 ms) {
        now += ms;
        modem.poll(now);
        collect();
    }
    void fromPeer(QByteArrayView bytes) {
        if (wholeArrays)
            modem.networkData(bytes.toByteArray(), now);
        else
            modem.networkData(bytes, now);
        collect();
    }
    bool incoming() {
        const bool taken = modem.incomingCall(now);
        collect();
        return taken;
    }
    void opened() {
        modem.outgoingConnected(now);
        collect();
    }
    void closed() {
        modem.networkClosed(now);
        collect();
    }
    QByteArray takeTerminal() { return std::exchange(terminal, {}); }
    QByteArray takeNetwork() { return std::exchange(network, {}); }
    bool did(ModemAction::Kind kind) const {
        for (const auto& action : actions)
            if (action.kind == kind) return true;
        return false;
    }
    // A call set up from the calling side: dialled, answered, in data mode.
    void connectAsCaller() {
        type("ATE0\r");
        type("ATDT127.0.0.1:6401\r");
        opened();
        fromPeer(ModemEngine::answerLine());
        takeTerminal();
        actions.clear();
    }
};

}  // namespace wp::test
