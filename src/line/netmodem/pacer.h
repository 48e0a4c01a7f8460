// Holds a byte stream to the speed of a serial line: 8N1 carries speed/10 bytes per second.
// A token bucket in thousandths of a byte, filled by the time that passes; its depth (a few
// ticks' worth) keeps a late tick from bursting far above the line speed.
#pragma once

#include <QtGlobal>
#include <algorithm>

namespace wp {

class Pacer {
  public:
    static constexpr qint64 kDepthMs = 40;

    void setSpeed(int bitsPerSecond) { bytesPerSecond_ = std::max(1, bitsPerSecond / 10); }
    int bytesPerSecond() const { return bytesPerSecond_; }

    // Bytes that may pass now.
    qint64 allowance(qint64 nowMs) {
        if (lastMs_ < 0) lastMs_ = nowMs;
        const qint64 elapsed = std::max<qint64>(0, nowMs - lastMs_);
        lastMs_ = nowMs;
        const qint64 depth = std::max<qint64>(1000, bytesPerSecond_ * kDepthMs);
        milliBytes_ = std::min(depth, milliBytes_ + elapsed * bytesPerSecond_);
        return milliBytes_ / 1000;
    }
    void consume(qint64 bytes) { milliBytes_ = std::max<qint64>(0, milliBytes_ - bytes * 1000); }

  private:
    int bytesPerSecond_ = 960;
    qint64 lastMs_ = -1;
    qint64 milliBytes_ = 0;
};

}  // namespace wp
