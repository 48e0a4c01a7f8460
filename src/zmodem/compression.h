// Compressed file data between two copies of this engine (agreed in ZRINIT and ZFILE; any other
// peer gets plain ZMODEM). Each ZDATA frame carries one zstd stream that starts with the frame's
// header: the stream restarts at every ZDATA, so after a ZRPOS both sides begin afresh at the
// file offset the receiver asked for, and all positions stay file offsets.
//
// Every data subpacket of such a frame starts with a marker byte:
//   kPackedRaw     the file bytes follow as they are (they did not shrink); the stream restarts
//                  with the next subpacket, as the compressor's history no longer matches
//   kPackedStream  the next piece of the stream follows, flushed so that it decodes in full
//                  at once into the subpacket's file bytes
// A stream is one zstd frame or several in a row: a sender may end its frame with a subpacket
// and begin a new one with the next (compress_ahead.h packs the parts of a file apart).
// A subpacket stands for at most kMaxSubpacket file bytes, so its payload is at most one byte
// longer than that (kMaxPackedSubpacket).
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace wp::zmodem {

inline constexpr char kPackedRaw = 'R';
inline constexpr char kPackedStream = 'Z';

class SubpacketCompressor {
  public:
    SubpacketCompressor();
    ~SubpacketCompressor();
    SubpacketCompressor(const SubpacketCompressor&) = delete;
    SubpacketCompressor& operator=(const SubpacketCompressor&) = delete;

    // A new ZDATA frame: the next subpacket begins a new stream.
    void restart();
    // The payload of the subpacket that carries `data` (at most kMaxSubpacket bytes). The
    // view stays valid until the next call. With `endsFrame` the stream's zstd frame ends with
    // it, and the next subpacket begins a new one.
    QByteArrayView pack(QByteArrayView data, bool endsFrame = false);
    // The payload of a subpacket that carries `data` as it is; the stream restarts with the
    // next subpacket, on both sides.
    QByteArrayView packRaw(QByteArrayView data);
    // Counts a subpacket packed elsewhere (compress_ahead.h) into bytesIn() and bytesOut().
    void countPacked(qint64 fileBytes, qint64 payloadBytes) {
        bytesIn_ += fileBytes;
        bytesOut_ += payloadBytes;
    }
    // At most this many subpackets in a row go raw without a try after data that did not
    // shrink (kDefaultSkipLimit). On a fast line a try costs more than the bytes it may save.
    static constexpr int kDefaultSkipLimit = 8;
    void setSkipLimit(int subpackets) { skipLimit_ = subpackets; }
    // Whether the latest subpacket went packed (its data shrank), not as it was.
    bool lastPacked() const { return lastPacked_; }
    // File bytes and payload bytes so far (for the benchmark and tests).
    qint64 bytesIn() const { return bytesIn_; }
    qint64 bytesOut() const { return bytesOut_; }
    // How many file bytes `lineBytes` payload bytes carried so far, on average.
    qint64 fileBytesFor(qint64 lineBytes) const {
        return bytesOut_ > 0 ? qint64(double(lineBytes) * double(bytesIn_) / double(bytesOut_))
                             : lineBytes;
    }

  private:
    struct State;
    State* state_;
    QByteArray out_;
    bool fresh_ = true;
    bool lastPacked_ = false;
    // After data that did not shrink the next subpackets go raw without a try: 1, 2, 4, up to
    // the skip limit in a row while it goes on not shrinking (random or compressed data costs
    // little work), none once a try succeeds again.
    int skip_ = 0, skipAfterFailure_ = 0, skipLimit_ = kDefaultSkipLimit;
    qint64 bytesIn_ = 0, bytesOut_ = 0;
};

class SubpacketDecompressor {
  public:
    SubpacketDecompressor();
    ~SubpacketDecompressor();
    SubpacketDecompressor(const SubpacketDecompressor&) = delete;
    SubpacketDecompressor& operator=(const SubpacketDecompressor&) = delete;

    // A new ZDATA frame was accepted: the next subpacket begins a new stream.
    void restart();
    // The file bytes a subpacket's payload (its CRC already checked) stands for, into `out`.
    // False for a payload that is no valid continuation of the stream or stands for more than
    // kMaxSubpacket bytes; the stream is then broken until the next restart.
    bool unpack(QByteArrayView payload, QByteArray& out);

  private:
    struct State;
    State* state_;
    bool fresh_ = true;
    bool broken_ = false;
};

}  // namespace wp::zmodem
