// Drives a ZMODEM engine over file descriptors (standard input/output, or a serial device):
// one poll(2) loop that feeds received bytes and the time, writes the engine's output as the
// descriptor takes it, and at the end waits until everything written has left (it never
// flushes the last bytes away). The loop's wait also ends when the engine's file threads have
// something for it (LoopWake): a sender's long CRC worked out, data packed ahead.
#pragma once

#include <QString>
#include <functional>

#include "zmodem/engine.h"

namespace wp::zmodem {

struct LineFds {
    int in = 0;
    int out = 1;
};

// Puts a terminal into raw 8-bit mode for the transfer and restores it afterwards.
class RawMode {
  public:
    explicit RawMode(int fd);
    ~RawMode();

  private:
    int fd_;
    bool saved_ = false;
    unsigned char state_[128];
};

// An eventfd that threads other than the loop's signal (notifier(), for a read service's
// `ready`): the loop polls it beside the line, empties it and pumps the engine. Signals that
// come before the loop empties it count as one. It must outlive the threads that signal it.
class LoopWake {
  public:
    LoopWake();
    ~LoopWake();
    LoopWake(const LoopWake&) = delete;
    LoopWake& operator=(const LoopWake&) = delete;
    std::function<void()> notifier() const;
    int fd() const { return fd_; }
    void clear() const;  // the loop's thread

  private:
    int fd_;
};

// Runs until the engine is done (with `stopAtEnd`, as soon as its status is 0, without the
// linger); returns its final status. `progress` (may be null) gets called about once a second,
// `onPass` (may be empty) on every pass of the loop with the time. `wake` (may be null) ends
// the loop's wait between two passes when it is signalled.
int RunEngine(Engine& engine, LineFds fds, bool stopAtEnd,
              void (*progress)(const Engine&) = nullptr,
              const std::function<void(qint64)>& onPass = {}, const LoopWake* wake = nullptr);

qint64 MonotonicMs();

}  // namespace wp::zmodem
