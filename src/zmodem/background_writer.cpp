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
    queue_.push_back(std::move(chunk));
    changed_.notify_all();
    return true;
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
        }
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void BackgroundWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, nothing left
        QByteArray chunk = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();

        int error = 0;
        const char* data = chunk.constData();
        qint64 left = chunk.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, data, size_t(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : ENOSPC;
                break;
            }
            data += n;
            left -= n;
            written_ += n;
        }
        if (error == 0 && written_ - writtenBack_ >= kWritebackStepBytes) {
            // Starts the writeback and returns; errors show at the final sync.
            ::sync_file_range(fd_, writtenBack_, written_ - writtenBack_, SYNC_FILE_RANGE_WRITE);
            writtenBack_ = written_;
        }

        lock.lock();
        busy_ = false;
        queuedBytes_ -= chunk.size();
        if (error != 0) {
            error_ = error;
            queue_.clear();
            queuedBytes_ = 0;
        }
        changed_.notify_all();
        if (error != 0) return;
    }
}

}  // namespace wp::zmodem
