// Writes a file's data on a thread of its own, so that the line is read on while the disk
// works. At most a fixed amount waits to be written (a caller that outruns the disk waits);
// a write error is reported by the next call. Written data is handed to the disk in 1 MB
// steps, so that the sync at the end waits only for the last of it.
//
// A checkpoint (a step that syncs the file and records how far it got) runs on the thread too,
// once everything queued before it is written, so that the line is read on while the disk
// syncs. Checkpoints run at most once per gap: on a fast line one sync per step would keep
// the disk busy for a record nobody reads unless the program dies. One that comes too soon
// waits (a later one takes its place, since it covers more) and is queued when the gap has
// passed, even if nothing else comes: a record is never more than a gap behind a stalled line.
//
// The gap is measured on the caller's clock, the time the engine is fed, which the caller
// passes with each checkpoint and on each tick (timeIs): the writer keeps no clock of its own,
// so tests step the gap with their own time, and the first checkpoint runs at once whatever
// that clock's zero.
#pragma once

#include <QByteArray>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace wp::zmodem {

class BackgroundWriter {
  public:
    static constexpr qint64 kCheckpointGapMs = 500;

    // Called on the writer's thread when the disk is full (ENOSPC, EDQUOT): true when it made
    // room, and the write is tried again.
    using MakeRoom = std::function<bool()>;

    explicit BackgroundWriter(int fd, qint64 checkpointGapMs = kCheckpointGapMs,
                              MakeRoom makeRoom = {});
    ~BackgroundWriter();  // drops what is still queued
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Queues `chunk`; false once a write has failed (errorNumber() says why).
    bool write(QByteArray chunk);
    // Queues a checkpoint made at `nowMs`: `step` gets the descriptor once what was queued
    // before is written. After a step returned false no more are run (checkpointFailed()).
    using Checkpoint = std::function<bool(int fd)>;
    void checkpoint(Checkpoint step, qint64 nowMs);
    // The caller's time: a checkpoint waiting for its gap is queued once the gap has passed.
    void timeIs(qint64 nowMs);
    bool checkpointFailed() const;
    // Waits until everything queued is written; false when any write failed. A checkpoint
    // still waiting for its gap is dropped: the caller records the end itself.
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
    void queueIfDue(qint64 nowMs);            // under mutex_

    const int fd_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> queue_;
    qint64 queuedBytes_ = 0;
    const qint64 checkpointGapMs_;
    const MakeRoom makeRoom_;
    Checkpoint waiting_;  // came before its gap had passed
    bool checkpointFailed_ = false;
    // When the next checkpoint may be queued, on the caller's clock; none yet: at once.
    std::optional<qint64> nextCheckpointMs_;
    bool busy_ = false;  // the thread is working on what it took
    bool stopping_ = false;
    int error_ = 0;
    qint64 written_ = 0, writtenBack_ = 0;  // used by the thread only
    std::thread thread_;
};

}  // namespace wp::zmodem
