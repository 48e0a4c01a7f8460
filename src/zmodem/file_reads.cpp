// The sender's reads of a real file. Data and checks are read on the caller's thread when the
// sender polls for them: the sender asks a piece ahead of what it sends, and a piece of a file
// is read from the cache in far less than the line takes to carry it. So is the CRC of a
// short prefix (kCrcOnThreadBytes). The CRC of a longer one, which a receiver may ask for
// gigabytes of, is worked out on a thread of its own, so the line is read and written on
// meanwhile; the sender gets it at its next poll once it is done. The packer this service
// hands the sender (compress_ahead.h) reads and packs on worker threads.
//
// Only one thread reads the file at a time. Requests are served in the order asked, so nothing
// asked after a CRC is read before the CRC's thread has ended, and cancel() waits for that
// thread (it stops after the piece it reads, kCrcPieceBytes). The packer's workers and this
// service share a read turn (read_turn.h): the CRC's thread and the workers take it for each
// piece they read, and a poll reads only when it gets the turn at once. While a worker holds
// it (reading a piece of a plan the sender has just dropped) the poll gives nothing, and the
// worker wakes the caller as it gives the turn back.
//
// `ready` is called on the service's threads (the CRC's, the packer's workers) whenever a poll
// or a take of the packer that gave nothing would now give something.
#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "zmodem/compress_ahead.h"
#include "zmodem/read_turn.h"
#include "zmodem/resume_check.h"
#include "zmodem/source_reads.h"

namespace wp::zmodem {
namespace {

constexpr qint64 kCrcPieceBytes = qint64{1024} * 1024;
// A millisecond or two of a core for a cached file.
constexpr qint64 kCrcOnThreadBytes = qint64{4} * 1024 * 1024;

bool OnThread(const ReadRequest& request) {
    if (request.kind != ReadRequest::Kind::PrefixCrc) return false;
    const qint64 size = request.source->size();
    const qint64 count = request.length <= 0 ? size : std::min(request.length, size);
    return count > kCrcOnThreadBytes;
}

class ThreadedFileReads final : public SourceReads {
  public:
    explicit ThreadedFileReads(std::function<void()> ready)
        : ready_(std::move(ready)), turn_(std::make_shared<ReadTurn>(ready_)) {}
    ~ThreadedFileReads() override { cancel(); }

    void ask(const ReadRequest& request) override {
        asked_.push_back(request);
        startCrc();
    }

    std::optional<ReadResult> poll() override {
        if (asked_.empty()) return std::nullopt;
        startCrc();
        if (!OnThread(asked_.front())) {
            if (!turn_->tryTake()) return std::nullopt;  // woken when it is given back
            const ReadRequest request = asked_.front();
            asked_.pop_front();
            ReadResult result = request.kind != ReadRequest::Kind::PrefixCrc
                                    ? ServeNow(request)
                                    : Crc(request, nullptr, [] { return false; });
            turn_->give();
            return result;
        }
        {
            std::lock_guard lock(mutex_);
            if (!crcDone_) return std::nullopt;
        }
        crcThread_.join();
        ReadResult result = std::move(crcResult_);
        asked_.pop_front();
        startCrc();
        return result;
    }

    void cancel() override {
        stop_ = true;
        if (crcThread_.joinable()) crcThread_.join();
        stop_ = false;
        asked_.clear();
    }

    std::unique_ptr<CompressAhead> packAhead() override {
        return std::make_unique<CompressAhead>(CompressAhead::WorkersForThisMachine(), ready_,
                                               turn_);
    }

  private:
    // `turn`: taken for each piece (the CRC's thread), or already held (the caller's).
    template <typename Stop>
    static ReadResult Crc(const ReadRequest& request, ReadTurn* turn, Stop stop) {
        ReadResult result;
        result.request = request;
        SourceCrcInPieces crc(request.length, request.source->size());
        result.ok = true;
        while (result.ok && !crc.done() && !stop()) {
            if (!turn) {
                result.ok = crc.step(*request.source, kCrcPieceBytes);
                continue;
            }
            const HeldTurn held(*turn);
            result.ok = crc.step(*request.source, kCrcPieceBytes);
        }
        result.crc = crc.value();
        return result;
    }

    // Starts the oldest request's CRC when it is one for the thread and none runs yet.
    void startCrc() {
        if (asked_.empty() || !OnThread(asked_.front()) || crcThread_.joinable()) return;
        crcDone_ = false;
        crcThread_ = std::thread([this, request = asked_.front()] {
            ReadResult result = Crc(request, turn_.get(), [this] { return stop_.load(); });
            {
                std::lock_guard lock(mutex_);
                crcResult_ = std::move(result);
                crcDone_ = true;
            }
            if (ready_ && !stop_) ready_();
        });
    }

    const std::function<void()> ready_;
    const std::shared_ptr<ReadTurn> turn_;  // shared with the packers this service made
    std::deque<ReadRequest> asked_;         // the caller's thread only
    std::thread crcThread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    bool crcDone_ = false;  // under mutex_, as is crcResult_ until the thread is joined
    ReadResult crcResult_;
};

}  // namespace

std::shared_ptr<SourceReads> FileReads(std::function<void()> ready) {
    return std::make_shared<ThreadedFileReads>(std::move(ready));
}

}  // namespace wp::zmodem
