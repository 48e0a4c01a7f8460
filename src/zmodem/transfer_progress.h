// How far the running file has come and how fast it moves. Fed, without any I/O, the bytes the
// engine counts as done (the sender: confirmed by the receiver; the receiver: stored) and the
// file's size from the ZMODEM file header, with the time in ms.
//
// The count is a high-water mark: data that is sent again after an error (from the position
// of a ZRPOS) is not counted a second time, neither in the bytes nor in the rate. The rate is
// what the count grew over the last few seconds, measured up to the present moment: while
// nothing arrives it falls, and the time left is only given while there is a rate. Neither
// is given before a few seconds of measurement.
#pragma once

#include <QtGlobal>
#include <deque>

namespace wp::zmodem {

struct TransferFigures {
    bool running = false;        // a file transfer runs
    qint64 bytes = 0;            // done so far
    qint64 size = -1;            // announced in the file header; -1 while unknown
    qint64 bytesPerSecond = -1;  // -1 while not yet measured
    qint64 secondsLeft = -1;     // -1 while unknown
    int percent() const;         // 0..100; -1 while the size is unknown
};

class ProgressMeter {
  public:
    // The span the rate is measured over, the measurement needed before any rate or time is
    // given, and how often at most a point of the count is kept.
    static constexpr qint64 kSpanMs = 5000;
    static constexpr qint64 kFirstFigureMs = 3000;
    static constexpr qint64 kSampleMs = 250;

    void begin(qint64 nowMs);  // a new file: nothing done, size unknown
    // `size` -1 while the header has not come.
    void update(qint64 bytesDone, qint64 size, qint64 nowMs);
    // The file continues what an earlier call left: `bytes` are there without having moved
    // now, so the rate is measured from here.
    void continueFrom(qint64 bytes, qint64 nowMs);
    void end(bool complete);  // the transfer is over; complete: every byte is through
    TransferFigures figures(qint64 nowMs) const;

  private:
    struct Point {
        qint64 ms, bytes;
    };
    std::deque<Point> points_;  // at most kSpanMs / kSampleMs + 3
    qint64 startMs_ = 0;
    qint64 bytes_ = 0;
    qint64 size_ = -1;
    bool running_ = false;
    bool complete_ = false;
};

}  // namespace wp::zmodem
