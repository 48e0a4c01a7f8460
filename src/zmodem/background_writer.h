// Writes a file's data on a thread of its own, so that the line is read on while the disk
// works. At most a fixed amount waits to be written (a caller that outruns the disk waits);
// a write error is reported by the next call. Written data is handed to the disk in 1 MB
// steps, so that the sync at the end waits only for the last of it.
//
// A checkpoint (a step that syncs the file and records how far it got) runs on the thread too,
// once everything queued before it is written, so that the line is read on while the disk
// syncs. A disk slower than the line would fall behind with one sync per checkpoint: while a
// later checkpoint waits in the queue, one is run at most every kCheckpointGapMs and the others
// are left out. The last one queued always runs.
#pragma once

#include <QByteArray>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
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
    // Queues a checkpoint: `step` gets the descriptor once what was queued before is written.
    // After a step returned false no more are run (checkpointFailed()).
    using Checkpoint = std::function<bool(int fd)>;
    void checkpoint(Checkpoint step);
    bool checkpointFailed() const;
    // Waits until everything queued is written; false when any write failed.
    bool finish();
    // Drops what is queued and stops.
    void cancel();
    int errorNumber() const;

  private:
    struct Item {
        QByteArray chunk;
        Checkpoint step;  // set: a checkpoint, no data
    };
    void run();
    void stop(bool dropQueued);
    int writeChunk(const QByteArray& chunk);  // 0 or the error number
    // Whether a checkpoint taken from the queue runs now (with the lock held).
    bool checkpointDue(std::chrono::steady_clock::time_point now) const;

    static constexpr std::chrono::milliseconds kCheckpointGapMs{1000};

    const int fd_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> queue_;
    qint64 queuedBytes_ = 0;
    int checkpointsQueued_ = 0;
    bool checkpointFailed_ = false;
    std::chrono::steady_clock::time_point lastCheckpoint_{};  // used by the thread only
    bool busy_ = false;  // the thread is writing a chunk it took from the queue
    bool stopping_ = false;
    int error_ = 0;
    qint64 written_ = 0, writtenBack_ = 0;  // used by the thread only
    std::thread thread_;
};

}  // namespace wp::zmodem
