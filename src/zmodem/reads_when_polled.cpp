// The sender's reads worked out on the caller's thread, each when the sender polls for it. A
// request for the CRC of a large prefix reads a piece per poll, so that the sender, which polls
// on its ticks and when output is taken, is never held for long by one.
#include <deque>

#include "zmodem/compress_ahead.h"
#include "zmodem/resume_check.h"
#include "zmodem/source_reads.h"

namespace wp::zmodem {
namespace {

// Some 5 ms of a core for a cached file: a request for the largest count, 4 GiB, is answered
// within about 13 s at two polls per 50 ms tick, inside the time our receiver waits for it
// (CrcAnswerWaitMs).
constexpr qint64 kCrcStepBytes = qint64{8} * 1024 * 1024;

class WhenPolled : public SourceReads {
  public:
    void ask(const ReadRequest& request) override { asked_.push_back(request); }

    std::optional<ReadResult> poll() override {
        if (asked_.empty()) return std::nullopt;
        const ReadRequest request = asked_.front();
        if (request.kind != ReadRequest::Kind::PrefixCrc) {
            asked_.pop_front();
            return ServeNow(request);
        }
        if (!crc_) crc_.emplace(request.length, request.source->size());
        ReadResult result;
        result.request = request;
        result.ok = crc_->step(*request.source, kCrcStepBytes);
        if (result.ok && !crc_->done()) return std::nullopt;
        result.crc = crc_->value();
        crc_.reset();
        asked_.pop_front();
        return result;
    }

    void cancel() override {
        asked_.clear();
        crc_.reset();
    }

    std::unique_ptr<CompressAhead> packAhead() override {
        return std::make_unique<CompressAhead>(0);  // packs each region when it is taken
    }

  private:
    std::deque<ReadRequest> asked_;
    std::optional<SourceCrcInPieces> crc_;  // the oldest request's, while it is worked out
};

}  // namespace

ReadResult ServeNow(const ReadRequest& request) {
    ReadResult result;
    result.request = request;
    Source& source = *request.source;
    if (request.kind == ReadRequest::Kind::Unchanged) {
        result.ok = source.unchanged();
        return result;
    }
    result.ok = source.read(request.offset, request.length, result.data) &&
                result.data.size() == request.length;
    if (!result.ok) {
        result.data.clear();
        result.changed = !source.unchanged();
        result.errorText = source.errorText();
    }
    return result;
}

std::shared_ptr<SourceReads> ReadsWhenPolled() {
    return std::make_shared<WhenPolled>();
}

}  // namespace wp::zmodem
