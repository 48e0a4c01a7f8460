// Packing ahead on worker threads: the regions' subpackets, taken in order after a sender's own
// packed ones, decode with one receiver's stream into the file; anything but the planned
// subpacket is refused; a read error ahead leaves the region to the sender.
#include <gtest/gtest.h>

#include "harness.h"
#include "zmodem/compress_ahead.h"
#include "zmodem/compression.h"

namespace wp::zmodem::test {
namespace {

// Fails every read that reaches `failFrom`.
class FailingSource : public MemorySource {
  public:
    FailingSource(QByteArray data, qint64 failFrom)
        : MemorySource(std::move(data)), failFrom_(failFrom) {}
    bool read(qint64 offset, qint64 maxBytes, QByteArray& out) override {
        if (offset + maxBytes > failFrom_) return false;
        return MemorySource::read(offset, maxBytes, out);
    }

  private:
    qint64 failFrom_;
};

constexpr qint64 kMiB = CompressAhead::kRegionBytes;

TEST(ZmodemCompressAhead, RegionsContinueTheSendersStream) {
    struct Case {
        const char* name;
        QByteArray data;
        qint64 handOver;  // the sender packs this much itself, then the workers go on
        qint64 subpacket;
        int workers;
        double lineShare;  // payload bytes over file bytes, at most
    } cases[] = {
        {"text", Text(3 * kMiB + 5000, 1), 3 * 8192, 8192, 3, 0.5},
        {"text, odd offset and size", Text(2 * kMiB + 77, 2), 12345, 1000, 1, 0.5},
        {"random", RandomBytes(kMiB + kMiB / 2, 3), 8192, 8192, 2, 1.001},
        // No workers: each region is packed when its first subpacket is taken.
        {"text, packed by the taker", Text(2 * kMiB + 300, 10), 8192, 8192, 0, 0.5},
        {"text and random in turns",
         Text(kMiB / 2, 4) + RandomBytes(kMiB, 5) + Text(kMiB, 6) + RandomBytes(3, 7), 0, 8192, 2,
         0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource source(c.data);
        SubpacketCompressor own;
        SubpacketDecompressor receiver;
        QByteArray got, piece;
        qint64 pos = 0, lineBytes = 0;
        while (pos < c.handOver) {
            const qint64 n = std::min(c.subpacket, c.handOver - pos);
            const bool last = pos + n >= c.handOver;
            ASSERT_TRUE(receiver.unpack(own.pack(c.data.mid(pos, n), last), piece));
            got += piece;
            pos += n;
        }
        CompressAhead ahead(c.workers);
        ahead.start(&source, pos, c.data.size(), c.subpacket);
        while (pos < c.data.size()) {
            const qint64 n = std::min(c.subpacket, c.data.size() - pos);
            const auto packed = ahead.take(pos, n);
            ASSERT_TRUE(packed) << "at " << pos;
            EXPECT_EQ(packed->fileBytes, n);
            EXPECT_LE(packed->payload.size(), kMaxPackedSubpacket);
            ASSERT_TRUE(receiver.unpack(packed->payload, piece)) << "at " << pos;
            got += piece;
            lineBytes += packed->payload.size();
            pos += n;
        }
        EXPECT_FALSE(ahead.active());
        EXPECT_TRUE(got == c.data);
        EXPECT_LE(double(lineBytes), c.lineShare * double(c.data.size() - c.handOver));
    }
}

TEST(ZmodemCompressAhead, RefusesAnythingButThePlannedSubpacket) {
    const QByteArray data = Text(3 * kMiB, 8);
    MemorySource source(data);
    CompressAhead ahead(2);
    EXPECT_FALSE(ahead.take(0, 8192));  // nothing planned
    ahead.start(&source, 8192, data.size(), 8192);
    EXPECT_TRUE(ahead.atRegionStart());
    EXPECT_FALSE(ahead.take(0, 8192));
    EXPECT_FALSE(ahead.take(8192, 4096));
    EXPECT_FALSE(ahead.take(16384, 8192));
    ASSERT_TRUE(ahead.take(8192, 8192));  // a refusal took nothing
    EXPECT_FALSE(ahead.atRegionStart());

    // Given up in the middle of a region and planned again elsewhere (a ZRPOS, a new ZDATA
    // frame): a new stream begins there.
    ahead.cancel();
    EXPECT_FALSE(ahead.active());
    EXPECT_FALSE(ahead.take(16384, 8192));
    const qint64 from = kMiB + 100;
    ahead.start(&source, from, data.size(), 8192);
    SubpacketDecompressor receiver;
    QByteArray got, piece;
    for (qint64 pos = from; pos < data.size(); pos += 8192) {
        const qint64 n = std::min<qint64>(8192, data.size() - pos);
        const auto packed = ahead.take(pos, n);
        ASSERT_TRUE(packed);
        ASSERT_TRUE(receiver.unpack(packed->payload, piece));
        got += piece;
    }
    EXPECT_TRUE(got == data.mid(from));
}

TEST(ZmodemCompressAhead, LeavesTheRegionThatCannotBeReadToTheSender) {
    const QByteArray data = Text(4 * kMiB, 9);
    for (const int workers : {3, 0}) {
        SCOPED_TRACE(workers);
        FailingSource source(data, 2 * kMiB + 1);
        CompressAhead ahead(workers);
        ahead.start(&source, 0, data.size(), 8192);
        qint64 pos = 0;
        while (ahead.take(pos, 8192)) pos += 8192;
        EXPECT_EQ(pos, 2 * kMiB);  // the regions before the unreadable one were packed
        EXPECT_FALSE(ahead.active());
    }
}

}  // namespace
}  // namespace wp::zmodem::test
