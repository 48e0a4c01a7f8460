// Packs the coming parts of a file on worker threads while the sender sends the current one.
//
// On a fast line one core that packs text (some 150 MB/s at the compressor's level) sets the
// pace, not the line. Here the file is cut into regions of about kRegionBytes, whole
// subpackets of one size each, and every region is read and packed as a stream of its own by
// one of a few workers: its zstd frame begins with its first subpacket and ends with its last,
// so the receiver, which decodes one frame after the other, needs nothing new.
//
// The caller's thread neither reads the file nor waits for a worker. take() hands out the
// next planned subpacket once its worker has packed it, says when it is not packed yet (the
// caller sends nothing more for now and asks again later: `ready` is called on the worker's
// thread once that subpacket is packed, or once its region turned out unreadable), and refuses
// anything but the next planned subpacket, or the first one of a region that could not be
// read: the sender then goes on without.
// Reading: the workers read the regions in order, one region at a time, in pieces of
// kReadPieceBytes, each piece under the read turn (read_turn.h) that the read service which
// made the packer shares with it, so that the source is read by one thread at a time while the
// sender may also read it through that service. A read that fails or gives less than asked for
// ends the plan at its region: nothing after it is read.
// Without workers there are no threads: a region is read and packed on the caller's thread
// when its first subpacket is taken (the engine's tests, and files in memory).
// The sender is handed its packer by its caller's read service (source_reads.h).
//
// Memory: at most depth() regions of file bytes and their payloads are planned at a time, and
// a worker holds on to a region that was dropped only until the piece it reads or the
// subpacket it packs is done.
// cancel() (and start(), and the destructor) drops the plan at once: the workers give it up
// after the piece they read or the subpacket they pack, and read nothing more of it. A worker
// still inside a read then keeps the source (shared with the plan) until that read returns, so
// the sender may drop its own share at once; the destructor waits for the workers to end.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zmodem/file_io.h"
#include "zmodem/read_turn.h"

namespace wp::zmodem {

class CompressAhead {
  public:
    static constexpr qint64 kRegionBytes = qint64{1024} * 1024;
    static constexpr qint64 kReadPieceBytes = qint64{256} * 1024;

    // Workers for the hardware: one core fewer than there are, between one and three.
    static int WorkersForThisMachine();

    // `ready` is called on a worker's thread when take() may now give what it last said was
    // not packed yet; the caller must not touch the packer from there. `turn` is the read
    // service's; without one the workers share one of their own. With no workers neither is
    // used.
    explicit CompressAhead(int workers, std::function<void()> ready = {},
                           std::shared_ptr<ReadTurn> turn = nullptr);
    ~CompressAhead();
    CompressAhead(const CompressAhead&) = delete;
    CompressAhead& operator=(const CompressAhead&) = delete;

    // Plans subpackets of `subpacket` bytes from `pos` to `size`, read from `source`. What was
    // planned before is dropped.
    void start(std::shared_ptr<Source> source, qint64 pos, qint64 size, qint64 subpacket);
    // Drops everything planned; the workers give up what they read and pack of it.
    void cancel();
    bool active() const { return !planned_.empty(); }
    // The plan ended where the file could not be read (until cancel() or start()).
    bool readFailed() const { return readFailed_; }
    // The next subpacket begins a region (its stream), or nothing is planned.
    bool atRegionStart() const { return planned_.empty() || taken_ == 0; }
    // Some data of the latest region taken in full shrank (true before the first): where
    // nothing shrinks the workers only copy, and the sender is faster on its own.
    bool lastRegionShrank() const { return lastShrank_; }

    enum class Outcome {
        Packed,   // payload and fileBytes hold the subpacket
        NotYet,   // the next planned one, not packed yet: `ready` comes once it is
        Refused,  // not the next planned one, nothing planned, or its region was unreadable
    };
    struct Taken {
        Outcome outcome = Outcome::Refused;
        QByteArrayView payload;  // valid until the next call
        qint64 fileBytes = 0;
    };
    // The next planned subpacket, when it carries `n` bytes at `pos`. Refused at a region that
    // could not be read ends the plan there (readFailed()): the caller reads the data itself
    // and meets the error.
    Taken take(qint64 pos, qint64 n);

    int depth() const { return depth_; }

  private:
    struct Region;

    void plan();  // queues regions until depth() are planned
    void work();
    // Reads `r` from `source` in pieces; false when the read failed or fell short, or the
    // region was dropped meanwhile. `turn`: taken for each piece (workers), or none.
    bool readRegion(Region& r, Source& source, ReadTurn* turn);
    // Packs `r`; `lock` (of mutex_) is held on entry and on return, not while packing.
    void pack(Region& r, std::unique_lock<std::mutex>& lock);
    // A worker could not read `r`: the plan ends there. `lock` is held on entry and return.
    void readFailedAt(Region& r, std::unique_lock<std::mutex>& lock);

    const int depth_;
    const std::function<void()> ready_;
    const std::shared_ptr<ReadTurn> turn_;
    // The sender's side (its thread only).
    std::shared_ptr<Source> source_;
    qint64 size_ = 0, subpacket_ = 0, nextPos_ = 0;
    std::deque<std::shared_ptr<Region>> planned_;
    int taken_ = 0;  // subpackets taken of planned_.front()
    bool readFailed_ = false;
    bool lastShrank_ = true;
    QByteArray current_;

    // Shared with the workers.
    std::mutex mutex_;
    std::condition_variable workCv_;
    std::deque<std::shared_ptr<Region>> queued_;  // to read and pack, in order
    bool reading_ = false;                        // a worker reads a region
    bool broken_ = false;                         // a region of the plan could not be read
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace wp::zmodem
