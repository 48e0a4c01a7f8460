#include "zmodem/compress_ahead.h"

#include <algorithm>

#include "zmodem/compression.h"

namespace wp::zmodem {

struct CompressAhead::Region {
    qint64 pos = 0, len = 0, subpacket = 0;
    QByteArray data;                 // the file bytes (the worker's); dropped once packed
    std::vector<QByteArray> packed;  // one payload per subpacket, in order
    int count = 0;                   // subpackets
    int done = 0;                    // packed so far (under the mutex)
    int shrank = 0;                  // of those, the ones that went packed (under the mutex)
    bool cancelled = false;          // (under the mutex)
};

int CompressAhead::WorkersForThisMachine() {
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1, 3);
}

CompressAhead::CompressAhead(int workers) : depth_(std::max(1, workers) + 1) {
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

CompressAhead::~CompressAhead() {
    cancel();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workCv_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void CompressAhead::start(Source* source, qint64 pos, qint64 size, qint64 subpacket) {
    cancel();
    source_ = source;
    size_ = size;
    subpacket_ = std::max<qint64>(1, subpacket);
    nextPos_ = pos;
    lastShrank_ = true;
    plan();
}

void CompressAhead::cancel() {
    {
        std::lock_guard lock(mutex_);
        for (const auto& r : planned_) r->cancelled = true;
        queued_.clear();
    }
    planned_.clear();
    taken_ = 0;
    readFailed_ = false;
    source_ = nullptr;
    nextPos_ = size_ = 0;
}

void CompressAhead::plan() {
    while (source_ && int(planned_.size()) < depth_ && nextPos_ < size_) {
        auto r = std::make_shared<Region>();
        r->pos = nextPos_;
        r->subpacket = subpacket_;
        const qint64 perRegion = (kRegionBytes + subpacket_ - 1) / subpacket_;
        const qint64 len = std::min(perRegion * subpacket_, size_ - nextPos_);
        if (!source_->read(nextPos_, len, r->data) || r->data.size() != len) {
            source_ = nullptr;  // the sender meets the error when it reads there itself
            readFailed_ = true;
            return;
        }
        r->len = len;
        r->count = int((len + subpacket_ - 1) / subpacket_);
        r->packed.resize(std::size_t(r->count));
        nextPos_ += len;
        planned_.push_back(r);
        {
            std::lock_guard lock(mutex_);
            queued_.push_back(r);
        }
        workCv_.notify_one();
    }
}

std::optional<CompressAhead::Packed> CompressAhead::take(qint64 pos, qint64 n) {
    if (planned_.empty()) return std::nullopt;
    const std::shared_ptr<Region> r = planned_.front();
    const qint64 at = r->pos + taken_ * r->subpacket;
    const qint64 len = std::min(r->subpacket, r->pos + r->len - at);
    if (pos != at || n != len) return std::nullopt;
    {
        std::unique_lock lock(mutex_);
        if (workers_.empty() && r->done == 0) {
            queued_.pop_front();  // r, the oldest planned: packed here and now
            pack(*r, lock);
        }
        doneCv_.wait(lock, [&] { return r->done > taken_; });
        current_ = std::move(r->packed[std::size_t(taken_)]);
        if (taken_ + 1 == r->count) lastShrank_ = r->shrank > 0;
    }
    if (++taken_ == r->count) {
        planned_.pop_front();
        taken_ = 0;
        plan();
    }
    return Packed{current_, len};
}

void CompressAhead::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        workCv_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
        if (stopping_) return;
        const std::shared_ptr<Region> r = queued_.front();
        queued_.pop_front();
        pack(*r, lock);
    }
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
        lock.unlock();
        doneCv_.notify_one();
    }
    if (!lock.owns_lock()) lock.lock();
    r.data = QByteArray();  // the payloads stay until they are taken
}

}  // namespace wp::zmodem
