#include "zmodem/background_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace wp::zmodem {
namespace {

constexpr qint64 kMaxQueuedBytes = 1024 * 1024;
constexpr qint64 kWritebackStepBytes = 1024 * 1024;

}  // namespace

BackgroundWriter::BackgroundWriter(int fd) : fd_(fd), thread_([this] { run(); }) {}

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

void BackgroundWriter::checkpoint(Checkpoint step) {
    std::lock_guard lock(mutex_);
    if (error_ != 0 || stopping_ || checkpointFailed_) return;
    ++checkpointsQueued_;
    queue_.push_back({QByteArray(), std::move(step)});
    changed_.notify_all();
}

bool BackgroundWriter::checkpointFailed() const {
    std::lock_guard lock(mutex_);
    return checkpointFailed_;
}

bool BackgroundWriter::finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return error_ != 0 || (queue_.empty() && !busy_); });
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
            checkpointsQueued_ = 0;
        }
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

bool BackgroundWriter::checkpointDue(std::chrono::steady_clock::time_point now) const {
    return !checkpointFailed_ &&
           (checkpointsQueued_ == 0 || now - lastCheckpoint_ >= kCheckpointGapMs);
}

int BackgroundWriter::writeChunk(const QByteArray& chunk) {
    const char* data = chunk.constData();
    qint64 left = chunk.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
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
        if (queue_.empty()) return;  // stopping, nothing left
        Item item = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        int error = 0;
        if (item.step) {
            --checkpointsQueued_;
            const auto now = std::chrono::steady_clock::now();
            if (checkpointDue(now)) {
                lock.unlock();
                const bool ok = item.step(fd_);
                lock.lock();
                lastCheckpoint_ = now;
                checkpointFailed_ = !ok;
            }
        } else {
            lock.unlock();
            error = writeChunk(item.chunk);
            lock.lock();
            queuedBytes_ -= item.chunk.size();
        }
        busy_ = false;
        if (error != 0) {
            error_ = error;
            queue_.clear();
            queuedBytes_ = 0;
            checkpointsQueued_ = 0;
        }
        changed_.notify_all();
        if (error != 0) return;
    }
}

}  // namespace wp::zmodem
