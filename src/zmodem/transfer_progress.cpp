#include "zmodem/transfer_progress.h"

#include <algorithm>

namespace wp::zmodem {

int TransferFigures::percent() const {
    if (size < 0) return -1;
    if (size == 0) return running ? 0 : 100;
    if (bytes >= size) return 100;
    return int(bytes * 100 / size);  // 100 only once every byte is through
}

void ProgressMeter::begin(qint64 nowMs) {
    points_.clear();
    points_.push_back({nowMs, 0});
    startMs_ = nowMs;
    bytes_ = 0;
    size_ = -1;
    running_ = true;
    complete_ = false;
}

void ProgressMeter::continueFrom(qint64 bytes, qint64 nowMs) {
    if (!running_ || bytes <= bytes_) return;
    points_.clear();
    points_.push_back({nowMs, bytes});
    bytes_ = bytes;
}

void ProgressMeter::update(qint64 bytesDone, qint64 size, qint64 nowMs) {
    if (!running_) return;
    if (size >= 0) size_ = size;
    // Points are taken when the count grows, so each says when the count reached its value:
    // data that comes in steps (an acknowledgement per subpacket) never looks faster than it
    // is. The newest point follows every step; the older ones stand kSampleMs apart.
    if (bytesDone > bytes_) {
        const size_t n = points_.size();
        if (n >= 2 && nowMs - points_[n - 2].ms < kSampleMs)
            points_.back() = {nowMs, bytesDone};
        else
            points_.push_back({nowMs, bytesDone});
        bytes_ = bytesDone;
    }
    // Keep one point at or before the start of the span, so the span is always covered.
    while (points_.size() >= 2 && points_[1].ms <= nowMs - kSpanMs) points_.pop_front();
}

void ProgressMeter::end(bool complete) {
    if (!running_) return;
    running_ = false;
    complete_ = complete;
    if (!complete) return;
    size_ = std::max(size_, bytes_);
    bytes_ = size_;
}

TransferFigures ProgressMeter::figures(qint64 nowMs) const {
    TransferFigures f;
    f.running = running_;
    f.bytes = bytes_;
    // A header that announced less than arrived is wrong; the share then shows 100 %.
    f.size = size_ < 0 ? -1 : std::max(size_, bytes_);
    if (!running_) {
        if (complete_) f.secondsLeft = 0;
        return f;
    }
    if (nowMs - startMs_ < kFirstFigureMs || points_.empty()) return f;
    // The newest point at least a span old, or the first one while the file is younger.
    const Point* from = &points_.front();
    for (const Point& p : points_) {
        if (p.ms > nowMs - kSpanMs) break;
        from = &p;
    }
    const qint64 spanMs = nowMs - from->ms;
    if (spanMs <= 0) return f;
    f.bytesPerSecond = (bytes_ - from->bytes) * 1000 / spanMs;
    if (f.size >= 0 && f.bytesPerSecond > 0)
        f.secondsLeft = (f.size - bytes_ + f.bytesPerSecond - 1) / f.bytesPerSecond;
    return f;
}

}  // namespace wp::zmodem
