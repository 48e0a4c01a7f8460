// Writes a file's data on a thread of its own, so that the line is read on while the disk
// works. At most a fixed amount waits to be written (a caller that outruns the disk waits);
// a write error is reported by the next call. Written data is handed to the disk in 1 MB
// steps, so that the sync at the end waits only for the last of it.
#pragma once

#include <QByteArray>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace wp::zmodem {

class BackgroundWriter {
  public:
    explicit BackgroundWriter(int fd);
    ~BackgroundWriter();  // drops what is still queued
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Queues `chunk`; false once a write has failed (errorNumber() says why).
    bool write(QByteArray chunk);
    // Waits until everything queued is written; false when any write failed.
    bool finish();
    // Drops what is queued and stops.
    void cancel();
    int errorNumber() const;

  private:
    void run();
    void stop(bool dropQueued);

    const int fd_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QByteArray> queue_;
    qint64 queuedBytes_ = 0;
    bool busy_ = false;  // the thread is writing a chunk it took from the queue
    bool stopping_ = false;
    int error_ = 0;
    qint64 written_ = 0, writtenBack_ = 0;  // used by the thread only
    std::thread thread_;
};

}  // namespace wp::zmodem
