#include "zmodem/compression.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "zmodem/wire.h"

namespace wp::zmodem {
namespace {

// Level 3 compresses text three to five times at some hundred MB/s, far beyond any line. The
// window (what a stream may refer back to) is 1 MiB on both sides; the receiver refuses
// streams that ask for more, so a peer cannot make it hold more memory than that.
constexpr int kLevel = 3;
constexpr int kWindowLog = 20;
constexpr qsizetype kMinTellingBytes = 256;  // a smaller piece says little about the data

}  // namespace

struct SubpacketCompressor::State {
    ZSTD_CCtx* cctx = nullptr;
};

struct SubpacketDecompressor::State {
    ZSTD_DCtx* dctx = nullptr;
};

SubpacketCompressor::SubpacketCompressor() : state_(new State) {
    state_->cctx = ZSTD_createCCtx();
    if (state_->cctx) {
        ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_compressionLevel, kLevel);
        ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_windowLog, kWindowLog);
        ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_checksumFlag, 0);  // the CRC covers it
    }
}

SubpacketCompressor::~SubpacketCompressor() {
    ZSTD_freeCCtx(state_->cctx);
    delete state_;
}

void SubpacketCompressor::restart() {
    if (!fresh_ && state_->cctx) ZSTD_CCtx_reset(state_->cctx, ZSTD_reset_session_only);
    fresh_ = true;
}

QByteArrayView SubpacketCompressor::pack(QByteArrayView data, bool endsFrame) {
    bytesIn_ += data.size();
    const qsizetype raw = data.size() + 1;
    out_.resize(qsizetype(ZSTD_compressBound(std::size_t(data.size()))) + 64);
    out_[0] = kPackedStream;
    bool packed = state_->cctx != nullptr && skip_ == 0;
    if (skip_ > 0) --skip_;
    if (packed) {
        ZSTD_inBuffer in{data.data(), std::size_t(data.size()), 0};
        ZSTD_outBuffer out{out_.data() + 1, std::size_t(out_.size() - 1), 0};
        std::size_t left;
        do {
            left = ZSTD_compressStream2(state_->cctx, &out, &in,
                                        endsFrame ? ZSTD_e_end : ZSTD_e_flush);
        } while (!ZSTD_isError(left) && left > 0 && out.pos < out.size);
        packed = !ZSTD_isError(left) && left == 0 && qsizetype(out.pos) + 1 < raw;
        fresh_ = false;
        out_.resize(qsizetype(out.pos) + 1);
        if (packed) {
            skipAfterFailure_ = 0;
        } else if (data.size() >= kMinTellingBytes) {
            skipAfterFailure_ = std::min(skipLimit_, std::max(1, skipAfterFailure_ * 2));
            skip_ = skipAfterFailure_;
        }
    }
    if (!packed) {
        // Not smaller (or the compressor is out of memory): the bytes go as they are, and the
        // receiver's stream, which did not see them, restarts with ours.
        bytesIn_ -= data.size();
        return packRaw(data);
    }
    lastPacked_ = true;
    bytesOut_ += out_.size();
    return out_;
}

QByteArrayView SubpacketCompressor::packRaw(QByteArrayView data) {
    restart();
    lastPacked_ = false;
    out_.resize(data.size() + 1);
    out_[0] = kPackedRaw;
    if (!data.isEmpty()) std::memcpy(out_.data() + 1, data.data(), std::size_t(data.size()));
    countPacked(data.size(), out_.size());
    return out_;
}

SubpacketDecompressor::SubpacketDecompressor() : state_(new State) {
    state_->dctx = ZSTD_createDCtx();
    if (state_->dctx) ZSTD_DCtx_setParameter(state_->dctx, ZSTD_d_windowLogMax, kWindowLog);
}

SubpacketDecompressor::~SubpacketDecompressor() {
    ZSTD_freeDCtx(state_->dctx);
    delete state_;
}

void SubpacketDecompressor::restart() {
    if (!fresh_ && state_->dctx) ZSTD_DCtx_reset(state_->dctx, ZSTD_reset_session_only);
    fresh_ = true;
    broken_ = false;
}

bool SubpacketDecompressor::unpack(QByteArrayView payload, QByteArray& out) {
    out.clear();
    if (payload.isEmpty() || broken_) return false;
    const QByteArrayView body = payload.sliced(1);
    if (payload[0] == kPackedRaw) {
        if (body.size() > kMaxSubpacket) return false;
        restart();
        out = body.toByteArray();
        return true;
    }
    broken_ = true;  // until the stream piece below proves good
    if (payload[0] != kPackedStream || !state_->dctx) return false;
    // One byte more room than a subpacket may stand for: output that fills it is too much.
    out.resize(kMaxSubpacket + 1);
    ZSTD_inBuffer in{body.data(), std::size_t(body.size()), 0};
    ZSTD_outBuffer dst{out.data(), std::size_t(out.size()), 0};
    fresh_ = false;
    while (in.pos < in.size) {
        const std::size_t r = ZSTD_decompressStream(state_->dctx, &dst, &in);
        if (ZSTD_isError(r) || dst.pos == dst.size) {
            out.clear();
            return false;
        }
    }
    // All input taken and room left over: everything the piece stands for is out (a piece
    // that ends inside a block keeps that block for the next one; a flushed sender never
    // sends one).
    out.resize(qsizetype(dst.pos));
    broken_ = false;
    return true;
}

}  // namespace wp::zmodem
