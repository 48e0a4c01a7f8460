// A program end of a socat pty pair opened through the real serial backend, with the wait
// clock injected: a test can talk to the line from the other end and run the 10 s and 60 s
// limits without sleeping.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "../common/pty_pair.h"
#include "core/globals.h"
#include "core/wait_clock.h"
#include "line/line_events.h"
#include "line/line_primitives.h"
#include "line/serial_comm.h"
#include "line/serial_port_backend.h"

namespace wp::testing {

class LineOnPty : public ::testing::Test {
  protected:
    static constexpr qint64 kEventLimitMs = 60000;
    void SetUp() override {
        ResetGlobals();
        ResetLineText();
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(pty.openPeer());
        comLine().SetBackendForTesting(std::make_unique<SerialPortBackend>(pty.programEnd()));
        ASSERT_TRUE(comLine().SetLineSettings("9600,n,8,1"));
        ASSERT_TRUE(comLine().SetFlowControl(0));
        QString error;
        ASSERT_TRUE(comLine().SetOpened(true, &error)) << error.toStdString();
        InstallLineEventHandler();
        SkipReceived();
    }
    void TearDown() override {
        comLine().SetOpened(false);
        comLine().SetBackendForTesting(nullptr);
        ResetGlobals();
    }

    // Runs wait passes until cond holds. The real-time limit only ends a wait for something
    // that never comes; a slow or busy machine takes far less.
    template <typename Cond>
    bool pumpUntil(Cond cond) {
        QElapsedTimer real;
        real.start();
        while (!cond()) {
            if (real.elapsed() > kEventLimitMs) return false;
            ProcessEvents();
        }
        return true;
    }
    // Writes a large amount at the other end in pieces, letting the program read between them
    // (the ptys hold only a few kilobytes).
    void writeWhilePumping(const QByteArray& bytes) {
        for (qsizetype at = 0; at < bytes.size(); at += 1024) {
            pty.write(bytes.mid(at, 1024));
            ProcessEvents();
        }
    }
    // Writes bytes at the other end and waits until the received text has grown.
    void deliver(const QByteArray& bytes) {
        qsizetype before = txtTerm.size();
        Integer pos = readPos;
        pty.write(bytes);
        pumpUntil([&] { return txtTerm.size() != before || readPos != pos; });
        // Let any rest of the same write arrive too.
        for (int i = 0; i < 5; ++i) ProcessEvents();
    }

    PtyPair pty;
    ManualClock clock;
    SteppingPump pump{clock, kTickMs, 2};
};

}  // namespace wp::testing
