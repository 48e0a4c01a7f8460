// Packs the coming parts of a file on worker threads while the sender sends the current one.
//
// On a fast line one core that packs text (some 150 MB/s at the compressor's level) sets the
// pace, not the line. Here the file is cut into regions of about kRegionBytes, whole
// subpackets of one size each, and every region is packed as a stream of its own by one of a
// few workers: its zstd frame begins with its first subpacket and ends with its last, so the
// receiver, which decodes one frame after the other, needs nothing new. The file is read on
// the caller's thread a few regions ahead, and the sender takes the packed subpackets in
// order; one that is not the next planned one is refused, and the sender goes on without.
// The sender is handed its packer by its caller's read service (source_reads.h): the
// program's has worker threads, the engine's tests' none.
//
// Memory: at most depth() regions of file bytes and their payloads are held at a time.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "zmodem/file_io.h"

namespace wp::zmodem {

class CompressAhead {
  public:
    static constexpr qint64 kRegionBytes = qint64{1024} * 1024;

    // Workers for the hardware: one core fewer than there are, between one and three.
    static int WorkersForThisMachine();

    // With no workers each region is packed on the caller's thread when its first subpacket
    // is taken (the engine's tests, and files in memory).
    explicit CompressAhead(int workers);
    ~CompressAhead();
    CompressAhead(const CompressAhead&) = delete;
    CompressAhead& operator=(const CompressAhead&) = delete;

    // Plans subpackets of `subpacket` bytes from `pos` to `size`, read from `source` (which
    // must outlive the plan: cancel() ends it). What was planned before is dropped. A read
    // that fails or gives less than asked for ends the plan there.
    void start(Source* source, qint64 pos, qint64 size, qint64 subpacket);
    // Drops everything planned; the workers give up what they are packing.
    void cancel();
    bool active() const { return !planned_.empty(); }
    // Planning stopped short of the end: the file could not be read that far (until cancel()).
    bool readFailed() const { return readFailed_; }
    // The next subpacket begins a region (its stream), or nothing is planned.
    bool atRegionStart() const { return planned_.empty() || taken_ == 0; }
    // Some data of the latest region taken in full shrank (true before the first): where
    // nothing shrinks the workers only copy, and the sender is faster on its own.
    bool lastRegionShrank() const { return lastShrank_; }

    struct Packed {
        QByteArrayView payload;  // valid until the next call
        qint64 fileBytes;
    };
    // The next planned subpacket, waiting for its worker if need be, when it carries `n` bytes
    // at `pos`; nothing when it does not (or nothing is planned, or the file could not be
    // read that far ahead: the caller reads it itself and reports the error).
    std::optional<Packed> take(qint64 pos, qint64 n);

    int depth() const { return depth_; }

  private:
    struct Region;

    void plan();  // reads and queues regions until depth() are planned
    void work();
    // Packs `r`; `lock` (of mutex_) is held on entry and on return, not while packing.
    void pack(Region& r, std::unique_lock<std::mutex>& lock);

    const int depth_;
    // The sender's side (its thread only).
    Source* source_ = nullptr;
    qint64 size_ = 0, subpacket_ = 0, nextPos_ = 0;
    std::deque<std::shared_ptr<Region>> planned_;
    int taken_ = 0;  // subpackets taken of planned_.front()
    bool readFailed_ = false;
    bool lastShrank_ = true;
    QByteArray current_;

    // Shared with the workers.
    std::mutex mutex_;
    std::condition_variable workCv_, doneCv_;
    std::deque<std::shared_ptr<Region>> queued_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace wp::zmodem
