// Which thread reads the sender's files now. A read service and the packer it hands the sender
// (compress_ahead.h) share one turn, and a thread reads a source only while it holds it: one
// thread reads at a time, whatever the source. The caller's thread never waits for the turn:
// tryTake() fails while another thread holds it, and that thread calls `ready` as it gives the
// turn back, so the caller tries again when woken. The service's and the packer's own threads
// wait for it (take()).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

namespace wp::zmodem {

class ReadTurn {
  public:
    explicit ReadTurn(std::function<void()> ready = {}) : ready_(std::move(ready)) {}

    // The caller's thread: the turn when it is free, else false (and a wake when it is given).
    bool tryTake() {
        std::lock_guard lock(mutex_);
        turnedAway_ = held_;
        if (held_) return false;
        held_ = true;
        return true;
    }
    // Other threads: waits for the turn.
    void take() {
        std::unique_lock lock(mutex_);
        free_.wait(lock, [&] { return !held_; });
        held_ = true;
    }
    void give() {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            held_ = false;
            wake = std::exchange(turnedAway_, false);
        }
        free_.notify_one();
        if (wake && ready_) ready_();
    }

  private:
    const std::function<void()> ready_;
    std::mutex mutex_;
    std::condition_variable free_;
    bool held_ = false;
    bool turnedAway_ = false;  // the caller found the turn taken since it was last given
};

// Holds a turn taken with take() for a scope.
class HeldTurn {
  public:
    explicit HeldTurn(ReadTurn& turn) : turn_(turn) { turn_.take(); }
    ~HeldTurn() { turn_.give(); }
    HeldTurn(const HeldTurn&) = delete;
    HeldTurn& operator=(const HeldTurn&) = delete;

  private:
    ReadTurn& turn_;
};

}  // namespace wp::zmodem
