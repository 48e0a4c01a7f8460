#include "zmodem/compress_ahead.h"

#include <algorithm>
#include <utility>

#include "zmodem/compression.h"

namespace wp::zmodem {

struct CompressAhead::Region {
    qint64 pos = 0, len = 0, subpacket = 0;
    int count = 0;                   // subpackets
    std::shared_ptr<Source> source;  // until a worker takes the region up (under the mutex)
    QByteArray data;                 // the file bytes (its reader's); dropped once packed
    std::vector<QByteArray> packed;  // one payload per subpacket, in order
    int done = 0;                    // packed so far (under the mutex)
    int shrank = 0;                  // of those, the ones that went packed (under the mutex)
    bool cancelled = false;          // (under the mutex)
    bool failed = false;             // its read failed or fell short (under the mutex)
    // take() found its next subpacket not packed yet: `ready` is due (under the mutex).
    bool awaited = false;
};

int CompressAhead::WorkersForThisMachine() {
    // hardware_concurrency() may return 0 when the count is unknown; the clamp then gives 1, as
    // for two cores, while eight give 3.
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1, 3);
}

CompressAhead::CompressAhead(int workers, std::function<void()> ready,
                             std::shared_ptr<ReadTurn> turn)
    : depth_(std::max(1, workers) + 1),
      ready_(std::move(ready)),
      turn_(turn ? std::move(turn) : std::make_shared<ReadTurn>()) {
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

CompressAhead::~CompressAhead() {
    cancel();
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a worker cannot check the flag and then fall asleep after
        // missing the notification.
        stopping_ = true;
    }
    workCv_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void CompressAhead::start(std::shared_ptr<Source> source, qint64 pos, qint64 size,
                          qint64 subpacket) {
    cancel();
    source_ = std::move(source);
    size_ = size;
    subpacket_ = std::max<qint64>(1, subpacket);
    nextPos_ = pos;
    lastShrank_ = true;
    plan();
}

void CompressAhead::cancel() {
    {
        std::lock_guard lock(mutex_);
        for (const auto& r : planned_) {
            r->cancelled = true;
            r->awaited = false;
            r->source.reset();
        }
        queued_.clear();
        broken_ = false;
    }
    planned_.clear();
    taken_ = 0;
    readFailed_ = false;
    source_.reset();
    nextPos_ = size_ = 0;
}

void CompressAhead::plan() {
    if (!workers_.empty()) {
        std::lock_guard lock(mutex_);
        if (broken_) source_.reset();  // nothing after the unreadable region is read
    }
    while (source_ && int(planned_.size()) < depth_ && nextPos_ < size_) {
        auto r = std::make_shared<Region>();
        r->pos = nextPos_;
        r->subpacket = subpacket_;
        const qint64 perRegion = (kRegionBytes + subpacket_ - 1) / subpacket_;
        r->len = std::min(perRegion * subpacket_, size_ - nextPos_);
        r->count = int((r->len + subpacket_ - 1) / subpacket_);
        r->packed.resize(std::size_t(r->count));
        nextPos_ += r->len;
        planned_.push_back(r);
        if (workers_.empty()) continue;  // read and packed when first taken
        {
            std::lock_guard lock(mutex_);
            r->source = source_;
            queued_.push_back(std::move(r));
        }
        workCv_.notify_one();
    }
}

CompressAhead::Taken CompressAhead::take(qint64 pos, qint64 n) {
    if (planned_.empty()) return {};
    const std::shared_ptr<Region> r = planned_.front();
    const qint64 at = r->pos + taken_ * r->subpacket;
    const qint64 len = std::min(r->subpacket, r->pos + r->len - at);
    if (pos != at || n != len) return {};
    bool failed = false;
    {
        std::unique_lock lock(mutex_);
        if (workers_.empty() && r->done == 0 && !r->failed) {
            // No workers: the region is read and packed here and now.
            lock.unlock();
            const bool read = readRegion(*r, *source_, nullptr);
            lock.lock();
            if (read) {
                pack(*r, lock);
            } else {
                r->failed = true;
            }
        }
        failed = r->failed;
        if (!failed && r->done <= taken_) {
            r->awaited = true;
            return {Outcome::NotYet, {}, 0};
        }
        if (!failed) {
            current_ = std::move(r->packed[std::size_t(taken_)]);
            if (taken_ + 1 == r->count) lastShrank_ = r->shrank > 0;
        }
    }
    if (failed) {
        // The sender meets the error when it reads there itself.
        cancel();
        readFailed_ = true;
        return {};
    }
    if (++taken_ == r->count) {
        planned_.pop_front();
        taken_ = 0;
        plan();
    }
    return {Outcome::Packed, current_, len};
}

void CompressAhead::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // One region is read at a time, in the order planned.
        workCv_.wait(lock, [&] { return stopping_ || (!queued_.empty() && !reading_); });
        if (stopping_) return;
        const std::shared_ptr<Region> r = queued_.front();
        queued_.pop_front();
        reading_ = true;
        std::shared_ptr<Source> source = std::move(r->source);
        lock.unlock();
        const bool read = readRegion(*r, *source, turn_.get());
        // The plan may have been dropped meanwhile: the source goes here, then, on this thread.
        source.reset();
        lock.lock();
        reading_ = false;
        workCv_.notify_one();  // the next region may be read
        if (r->cancelled) continue;
        if (!read) {
            readFailedAt(*r, lock);
            continue;
        }
        pack(*r, lock);
    }
}

bool CompressAhead::readRegion(Region& r, Source& source, ReadTurn* turn) {
    r.data.reserve(r.len);
    QByteArray piece;
    for (qint64 at = 0; at < r.len; at += kReadPieceBytes) {
        if (turn) {
            std::lock_guard lock(mutex_);
            if (r.cancelled) return false;
        }
        const qint64 n = std::min(kReadPieceBytes, r.len - at);
        bool ok = false;
        if (turn) {
            const HeldTurn held(*turn);
            ok = source.read(r.pos + at, n, piece);
        } else {
            ok = source.read(r.pos + at, n, piece);
        }
        if (!ok || piece.size() != n) return false;
        r.data += piece;
    }
    return true;
}

void CompressAhead::readFailedAt(Region& r, std::unique_lock<std::mutex>& lock) {
    r.failed = true;
    // The regions after it are never read: the plan ends at this one.
    for (const auto& q : queued_) {
        q->cancelled = true;
        q->source.reset();
    }
    queued_.clear();
    broken_ = true;
    r.data = QByteArray();
    if (!std::exchange(r.awaited, false) || !ready_) return;
    lock.unlock();
    ready_();
    lock.lock();
}

void CompressAhead::pack(Region& r, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    // A region is a stream of its own, packed alike whichever worker takes it.
    SubpacketCompressor compressor;
    for (int i = 0; i < r.count; ++i) {
        const qint64 at = qint64(i) * r.subpacket;
        const QByteArrayView data =
            QByteArrayView(r.data).sliced(at, std::min(r.subpacket, r.len - at));
        QByteArray payload = compressor.pack(data, i + 1 == r.count).toByteArray();
        lock.lock();
        if (r.cancelled) break;
        if (payload.startsWith(kPackedStream)) ++r.shrank;
        r.packed[std::size_t(i)] = std::move(payload);
        r.done = i + 1;
        const bool wake = std::exchange(r.awaited, false);
        lock.unlock();
        if (wake && ready_) ready_();
    }
    if (!lock.owns_lock()) lock.lock();
    r.data = QByteArray();  // the payloads stay until they are taken
}

}  // namespace wp::zmodem
