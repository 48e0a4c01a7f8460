// Helpers for the tests of what the sender's file threads do: a wake that the threads signal
// and a test waits for, and a file in memory whose reads on other threads wait at a gate. The
// tests wait for these events, never for time; the bounds only end a hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "harness.h"
#include "zmodem/compress_ahead.h"

namespace wp::zmodem::test {

inline constexpr std::chrono::seconds kHangLimit{60};

// Signalled by a read service's or a packer's thread (their `ready`); counts the calls.
struct Ready {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    std::function<void()> notifier() {
        return [this] {
            std::lock_guard lock(mutex);
            ++count;
            changed.notify_all();
        };
    }
    int seen() {
        std::lock_guard lock(mutex);
        return count;
    }
    bool waitFor(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kHangLimit, [&] { return count >= n; });
    }
};

// Takes the subpacket at `pos`, waiting for `ready` while the packer says it is not packed yet.
inline CompressAhead::Taken TakeWhenPacked(CompressAhead& ahead, Ready& ready, qint64 pos,
                                           qint64 n) {
    for (;;) {
        const int before = ready.seen();
        const CompressAhead::Taken taken = ahead.take(pos, n);
        if (taken.outcome != CompressAhead::Outcome::NotYet || !ready.waitFor(before + 1))
            return taken;
    }
}

// What the reads of a GatedSource are doing, shared with the test; it outlives the source.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;  // reads that wait at the gate
    int inside = 0;   // reads begun and not returned
    int reads = 0;    // reads begun
    bool destroyed = false;
    int insideWhenDestroyed = -1;

    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    template <typename Predicate>
    bool now(Predicate is) {
        std::lock_guard lock(mutex);
        return is(*this);
    }
    template <typename Predicate>
    bool waitUntil(Predicate done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kHangLimit, [&] { return done(*this); });
    }
};

// A file in memory whose reads at `blockFrom` and beyond wait until the gate opens, when they
// come from another thread than the one that made it (the test's).
class GatedSource : public MemorySource {
  public:
    GatedSource(QByteArray data, qint64 blockFrom, std::shared_ptr<Gate> gate)
        : MemorySource(std::move(data)), blockFrom_(blockFrom), gate_(std::move(gate)) {}
    ~GatedSource() override {
        std::lock_guard lock(gate_->mutex);
        gate_->destroyed = true;
        gate_->insideWhenDestroyed = gate_->inside;
        gate_->changed.notify_all();
    }
    bool read(qint64 offset, qint64 maxBytes, QByteArray& out) override {
        {
            std::unique_lock lock(gate_->mutex);
            ++gate_->reads;
            ++gate_->inside;
            if (offset >= blockFrom_ && std::this_thread::get_id() != maker_) {
                ++gate_->waiting;
                gate_->changed.notify_all();
                gate_->changed.wait(lock, [&] { return gate_->open; });
                --gate_->waiting;
            }
        }
        const bool ok = MemorySource::read(offset, maxBytes, out);
        std::lock_guard lock(gate_->mutex);
        --gate_->inside;
        gate_->changed.notify_all();
        return ok;
    }

  private:
    const qint64 blockFrom_;
    const std::shared_ptr<Gate> gate_;
    const std::thread::id maker_ = std::this_thread::get_id();
};

}  // namespace wp::zmodem::test
