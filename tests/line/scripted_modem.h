// A modem played by the test at the far end of a pty: each command line the program sends is
// answered from a table of command prefix -> reply, the way a real modem answers.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include "../common/pty_pair.h"
#include "core/wait_clock.h"

namespace wp::testing {

class ScriptedModem : public EventPump {
public:
    ScriptedModem(PtyPair& pty, EventPump& inner) : pty_(pty), inner_(inner) { SetPump(this); }
    ~ScriptedModem() override { SetPump(&inner_); }

    // Replies to a command that starts with prefix; the entry added last is tried first, so a
    // test can override the fixture's replies.
    void on(const QByteArray& prefix, const QByteArray& reply) { table_.prepend({prefix, reply}); }

    void processEvents() override {
        inner_.processEvents();
        received(pty_.read(0));
    }

    // Takes bytes from the program as if read from the pty (a test that read them itself).
    void received(const QByteArray& got) {
        if (got.isEmpty()) return;
        wire += got;
        pending_ += got;
        for (qsizetype e; (e = pending_.indexOf('\r')) >= 0;) {
            QByteArray command = pending_.left(e);
            pending_.remove(0, e + 1);
            while (command.startsWith('\n')) command.remove(0, 1);
            commands << command;
            for (const auto& [prefix, reply] : table_) {
                if (command.startsWith(prefix)) {
                    pty_.write(reply);
                    break;
                }
            }
        }
    }

    // Everything the program sent, after waiting for the last bytes still on their way
    // through the pty pair.
    const QByteArray& settledWire() {
        for (QByteArray more; !(more = pty_.read(300)).isEmpty();) wire += more;
        return wire;
    }

    QByteArray wire;         // everything the program sent so far
    QList<QByteArray> commands;  // each line it sent, without its CR

private:
    PtyPair& pty_;
    EventPump& inner_;
    QList<QPair<QByteArray, QByteArray>> table_;
    QByteArray pending_;
};

}  // namespace wp::testing
