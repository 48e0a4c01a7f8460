// Test helpers: files in memory (with injected faults), and a simulated line that joins two
// engines back to back under a manual clock, with an optional byte rate, one-way delay and a
// fault hook per direction.
#pragma once

#include <QByteArray>
#include <deque>
#include <functional>
#include <random>

#include "zmodem/file_io.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"

namespace wp::zmodem::test {

QByteArray RandomBytes(qsizetype n, unsigned seed);
// Words drawn at random (seeded), as a text file: it shrinks some three to five times.
QByteArray Text(qsizetype n, unsigned seed);

class MemorySource : public Source {
  public:
    MemorySource(QByteArray data, QByteArray name = "file.bin")
        : data_(std::move(data)), name_(std::move(name)) {}
    QByteArray name() const override { return name_; }
    qint64 size() const override { return data_.size(); }
    bool read(qint64 offset, qint64 maxBytes, QByteArray& out) override {
        out = data_.mid(offset, maxBytes);
        return true;
    }

  private:
    QByteArray data_, name_;
};

// What a MemorySink left behind, shared so that tests can look after the engine is gone.
struct Stored {
    QByteArray partial;   // what was written and not yet finished or discarded
    QByteArray complete;  // set by finish()
    bool finished = false;
    bool discarded = false;
    FileOffer offer;
    qint64 failWriteAfter = -1;  // write error once this many bytes are written
    int failErrno = 0;           // the system's error number of that write error
};

class MemorySink : public Sink {
  public:
    explicit MemorySink(std::shared_ptr<Stored> s) : s_(std::move(s)) {}
    bool write(const char* d, qint64 n) override {
        if (s_->failWriteAfter >= 0 && s_->partial.size() + n > s_->failWriteAfter) return false;
        s_->partial.append(d, n);
        return true;
    }
    bool finish() override {
        s_->complete = std::exchange(s_->partial, QByteArray());
        s_->finished = true;
        return true;
    }
    void discard() override {
        s_->partial.clear();
        s_->discarded = true;
    }
    QString storedPath() const override { return QStringLiteral("memory"); }
    QString errorText() const override { return QStringLiteral("disk full"); }
    int errorNumber() const override { return s_->failErrno; }

  private:
    std::shared_ptr<Stored> s_;
};

SourceQueue OneSource(QByteArray data);
SinkFactory MemorySinks(std::shared_ptr<Stored> stored);

// Changes bytes on their way; gets the offset of the chunk in what the engine wrote.
using Fault = std::function<void(QByteArray& chunk, qint64 offset)>;

// Flips a random bit in about one byte in `meanGap`, seeded (the same errors for the same seed).
Fault BitErrors(qint64 meanGap, unsigned seed);

// Flips a bit at `errorAt` of the sender's output, and then one `intoFrame` bytes into the first
// frame (binary ZDATA header) the sender writes after it: the one it resends from there.
// `onError` runs at the first flip; `flipped` counts the flips done.
Fault ErrorAndItsResentFrame(qint64 errorAt, qint64 intoFrame, std::shared_ptr<int> flipped,
                             std::function<void()> onError = {});

struct Direction {
    Fault fault;
    qint64 bytesPerSecond = 0;  // 0: unlimited
    bool silent = false;        // the peer stopped: nothing gets through
    QByteArray queued;          // written, not yet delivered ("the port and the line")
    qint64 keptOnPurge = 0;     // the oldest queued bytes a purge cannot reach (a FIFO)
    qint64 delayMs = 0;         // what the line carries arrives this much later
    std::deque<std::pair<qint64, QByteArray>> onTheLine;  // (due time, bytes), no purge reaches
    qint64 carried = 0;
    qint64 written = 0;  // bytes the engine wrote, before any fault
    double credit = 0;
};

struct Line {
    Direction toReceiver, toSender;
    qint64 tickMs = 10;
    qint64 nowMs = 0;
    QByteArray senderText, receiverText;
    // Runs until both engines are inactive or `limitMs` of simulated time passed.
    void run(Sender& sender, Receiver& receiver, qint64 limitMs);
};

}  // namespace wp::zmodem::test
