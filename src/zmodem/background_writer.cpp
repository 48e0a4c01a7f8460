/*
 * Callers and the writer thread meet in one queue guarded by mutex_, and changed_ signals both
 * ways: new work for run(), freed space or an empty queue for write() and finish(). Data and
 * checkpoints share that queue, so a checkpoint runs only after the data queued ahead of it. run()
 * lets go of the mutex during disk work, so callers can go on queueing. The first write error
 * empties the queue and ends the thread.
 */
#include "zmodem/background_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace wp::zmodem {
namespace {

// Checked before a chunk is added, so the last one may overshoot: with 1,000,000 bytes queued a
// chunk of 100,000 still goes in, and the next call waits.
constexpr qint64 kMaxQueuedBytes = qint64{1024} * 1024;
constexpr qint64 kWritebackStepBytes = qint64{1024} * 1024;

}  // namespace

// thread_ is the last member declared, so all the state run() uses is initialised before it
// starts.
BackgroundWriter::BackgroundWriter(int fd, qint64 checkpointGapMs, MakeRoom makeRoom)
    : fd_(fd),
      checkpointGapMs_(checkpointGapMs),
      makeRoom_(std::move(makeRoom)),
      thread_([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() {
    stop(true);
}

bool BackgroundWriter::write(QByteArray chunk) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return error_ != 0 || queuedBytes_ < kMaxQueuedBytes; });
    if (error_ != 0 || stopping_) return false;
    queuedBytes_ += chunk.size();
    queue_.push_back({std::move(chunk), {}});
    changed_.notify_all();
    return true;
}

void BackgroundWriter::checkpoint(Checkpoint step, qint64 nowMs) {
    std::lock_guard lock(mutex_);
    if (error_ != 0 || stopping_ || checkpointFailed_) return;
    waiting_ = std::move(step);  // in place of an earlier one: it covers more
    queueIfDue(nowMs);
}

void BackgroundWriter::timeIs(qint64 nowMs) {
    std::lock_guard lock(mutex_);
    queueIfDue(nowMs);
}

void BackgroundWriter::queueIfDue(qint64 nowMs) {
    if (!waiting_ || error_ != 0 || stopping_ || (nextCheckpointMs_ && nowMs < *nextCheckpointMs_))
        return;
    // With a gap of 500, a checkpoint at 1000 is queued at once and sets 1500; one at 1200 waits
    // until timeIs(1500) queues it.
    nextCheckpointMs_ = nowMs + checkpointGapMs_;
    queue_.push_back({QByteArray(), std::exchange(waiting_, nullptr)});
    changed_.notify_all();
}

bool BackgroundWriter::checkpointFailed() const {
    std::lock_guard lock(mutex_);
    return checkpointFailed_;
}

bool BackgroundWriter::finish() {
    std::unique_lock lock(mutex_);
    // run() pops an item before working on it, so an empty queue alone would miss the chunk still
    // being written.
    changed_.wait(lock, [this] { return error_ != 0 || (queue_.empty() && !busy_); });
    waiting_ = nullptr;  // the caller records the end itself
    return error_ == 0;
}

void BackgroundWriter::cancel() {
    stop(true);
}

int BackgroundWriter::errorNumber() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void BackgroundWriter::stop(bool dropQueued) {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (dropQueued) {
            queue_.clear();
            queuedBytes_ = 0;
            waiting_ = nullptr;
        }
        changed_.notify_all();
    }
    // Joined with the mutex released, since run() needs it to end; a second stop finds nothing to
    // join.
    if (thread_.joinable()) thread_.join();
}

int BackgroundWriter::writeChunk(const QByteArray& chunk) {
    const char* data = chunk.constData();
    qint64 left = chunk.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as a full disk, so it cannot loop here without
        // makeRoom_ being asked.
        const int error = n < 0 ? errno : ENOSPC;
        if (n <= 0 && (error == ENOSPC || error == EDQUOT) && makeRoom_ && makeRoom_()) continue;
        if (n <= 0) return error;
        data += n;
        left -= n;
        written_ += n;
    }
    if (written_ - writtenBack_ >= kWritebackStepBytes) {
        // Starts the writeback and returns; errors show at the final sync.
        ::sync_file_range(fd_, writtenBack_, written_ - writtenBack_, SYNC_FILE_RANGE_WRITE);
        writtenBack_ = written_;
    }
    return 0;
}

void BackgroundWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_ && queue_.empty()) return;  // nothing left; a waiting checkpoint goes
        busy_ = true;
        int error = 0;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        if (!item.step) {
            lock.unlock();
            error = writeChunk(item.chunk);
            lock.lock();
            // Subtracted only now, so the chunk being written still counts towards the limit.
            queuedBytes_ -= item.chunk.size();
        } else if (!checkpointFailed_) {  // else no more records on this file
            lock.unlock();
            const bool ok = item.step(fd_);
            lock.lock();
            // Leaves error_ alone: data is still written, only checkpoints end.
            if (!ok) checkpointFailed_ = true;
        }
        busy_ = false;
        if (error != 0) {
            error_ = error;
            queue_.clear();
            queuedBytes_ = 0;
            waiting_ = nullptr;
        }
        changed_.notify_all();
        if (error != 0) return;
    }
}

}  // namespace wp::zmodem
