// File headers and other frames whose checksums take every byte value: a CRC byte that is a
// flow-control byte, ZDLE, CR or anything else must never cost a frame. The sweep varies the
// modification time (as two copies of one file with different times do) or the position.
#include <gtest/gtest.h>

#include <bitset>

#include "harness.h"
#include "zmodem/crc.h"
#include "zmodem/decoder.h"
#include "zmodem/encoder.h"

namespace wp::zmodem::test {
namespace {

QByteArray FileInfo(const QByteArray& name, qint64 size, qint64 mtime) {
    QByteArray info = name;
    info.append('\0');
    info += QByteArray::number(size) + ' ' + QByteArray::number(mtime, 8) + " 100644";
    info.append('\0');
    return info;
}

// The trailer bytes of a subpacket as they are before escaping.
std::vector<std::uint8_t> Trailer(const QByteArray& data, End end, bool crc32) {
    const auto* d = reinterpret_cast<const std::uint8_t*>(data.constData());
    const std::uint8_t e = std::uint8_t(end);
    if (crc32) {
        const std::uint32_t crc =
            ~Crc32Update(&e, 1, Crc32Update(d, std::size_t(data.size()), 0xFFFFFFFFu));
        return {std::uint8_t(crc), std::uint8_t(crc >> 8), std::uint8_t(crc >> 16),
                std::uint8_t(crc >> 24)};
    }
    const std::uint16_t crc = Crc16(&e, 1, Crc16(d, std::size_t(data.size())));
    return {std::uint8_t(crc >> 8), std::uint8_t(crc)};
}

// Which values each trailer byte took during a sweep.
struct Coverage {
    std::vector<std::bitset<256>> seen;
    void add(const std::vector<std::uint8_t>& trailer) {
        seen.resize(trailer.size());
        for (size_t i = 0; i < trailer.size(); ++i) seen[i].set(trailer[i]);
    }
    bool complete() const {
        if (seen.empty()) return false;
        for (const auto& s : seen)
            if (!s.all()) return false;
        return true;
    }
};

struct SweepCase {
    const char* name;
    Escapes escapes;
    bool crc32;
};

class ZmodemCrcSweep : public ::testing::TestWithParam<SweepCase> {
  protected:
    Encoder encoder() const {
        Encoder enc(GetParam().escapes);
        enc.setCrc32(GetParam().crc32);
        return enc;
    }
    // A decoder set up as a receiver of this engine sets it up once it saw the file header.
    Decoder decoder() const {
        Decoder dec;
        dec.setKeepRawFlowBytes(GetParam().escapes == Escapes::Minimal);
        return dec;
    }
};

// The file header and its information subpacket, decoded from nothing but their own bytes
// (after a ZCRCW the sender says nothing more until it is answered), whole and byte by byte.
TEST_P(ZmodemCrcSweep, FileHeaderArrivesWhateverItsChecksum) {
    const Encoder enc = encoder();
    HeaderBytes flags{};
    flags[kZF0] = 1;
    if (GetParam().escapes == Escapes::Minimal) flags[kZF3] = kZfileMinimalEscapes;
    Coverage coverage;
    int failures = 0;
    for (qint64 mtime = 0x60000000; !coverage.complete() || mtime < 0x60000000 + 65536; ++mtime) {
        ASSERT_LT(mtime, 0x60000000 + (1 << 20)) << "the sweep does not reach every value";
        const QByteArray info = FileInfo("report.pdf", 123456, mtime);
        coverage.add(Trailer(info, End::Wait, GetParam().crc32));
        QByteArray wire;
        enc.appendBinary(wire, ZFILE, flags);
        enc.appendSubpacket(wire, info.constData(), info.size(), End::Wait);
        for (bool byteByByte : {false, true}) {
            if (byteByByte && mtime % 16 != 0) continue;  // every byte split, on a sample
            Decoder dec = decoder();
            std::vector<Event> events;
            if (byteByByte) {
                for (char c : wire) dec.feed(QByteArrayView(&c, 1), events);
            } else {
                dec.feed(wire, events);
            }
            const bool ok = events.size() == 2 && events[0].kind == Event::Header &&
                            events[0].type == ZFILE && events[1].kind == Event::Data &&
                            events[1].end == End::Wait && events[1].data == info && dec.hunting();
            if (!ok && ++failures <= 5)
                ADD_FAILURE() << "mtime " << mtime << (byteByByte ? " byte by byte" : "")
                              << ": wire " << wire.toHex(' ').toStdString();
        }
    }
    EXPECT_EQ(failures, 0);
}

// Binary data headers (every position of the low 16 bits) and the hex headers a receiver
// sends, so that the header checksums take every value too.
TEST_P(ZmodemCrcSweep, HeadersArriveWhateverTheirChecksum) {
    const Encoder enc = encoder();
    int failures = 0;
    for (std::uint32_t pos = 0; pos < 65536; ++pos) {
        const std::uint32_t at = 0x00120000u | pos;
        QByteArray wire;
        enc.appendBinary(wire, ZDATA, PositionBytes(at));
        enc.appendSubpacket(wire, "x", 1, End::FrameEnd);
        enc.appendHex(wire, ZRPOS, PositionBytes(at));
        enc.appendBinary(wire, ZEOF, PositionBytes(at));
        Decoder dec = decoder();
        std::vector<Event> events;
        dec.feed(wire, events);
        const bool ok = events.size() == 4 && events[0].type == ZDATA &&
                        PositionOf(events[0].bytes) == at && events[1].kind == Event::Data &&
                        events[1].data == "x" && events[2].kind == Event::Header &&
                        events[2].type == ZRPOS && PositionOf(events[2].bytes) == at &&
                        events[3].kind == Event::Header && events[3].type == ZEOF &&
                        PositionOf(events[3].bytes) == at;
        if (!ok && ++failures <= 5)
            ADD_FAILURE() << "position " << at << ": wire " << wire.toHex(' ').toStdString();
    }
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(EscapesAndCrcs, ZmodemCrcSweep,
                         ::testing::Values(SweepCase{"standard_crc16", Escapes::Standard, false},
                                           SweepCase{"standard_crc32", Escapes::Standard, true},
                                           SweepCase{"minimal_crc16", Escapes::Minimal, false},
                                           SweepCase{"minimal_crc32", Escapes::Minimal, true},
                                           SweepCase{"controls_crc32", Escapes::Controls, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class DatedSource : public MemorySource {
  public:
    DatedSource(QByteArray data, qint64 mtime) : MemorySource(std::move(data)), mtime_(mtime) {}
    qint64 modifiedSecs() const override { return mtime_; }

  private:
    qint64 mtime_;
};

// Sender and receiver back to back: the data starts right after the first file header, for
// modification times that give the file header's checksum every byte value.
TEST(ZmodemCrcSweep, TransferStartsAtOnceWhateverTheFileHeaderChecksum) {
    const QByteArray data = RandomBytes(300, 5);
    for (bool minimal : {false, true}) {
        Coverage coverage;
        int failures = 0;
        for (qint64 mtime = 0x60000000; !coverage.complete(); ++mtime) {
            ASSERT_LT(mtime, 0x60000000 + (1 << 16)) << "the sweep does not reach every value";
            const std::vector<std::uint8_t> trailer =
                Trailer(FileInfo("file.bin", data.size(), mtime), End::Wait, true);
            const Coverage before = coverage;
            coverage.add(trailer);
            bool news = before.seen.empty();
            for (size_t i = 0; !news && i < trailer.size(); ++i)
                news = !before.seen[i].test(trailer[i]);
            if (!news) continue;  // only times that bring a checksum byte not seen yet

            auto stored = std::make_shared<Stored>();
            auto left = std::make_shared<bool>(true);
            SourceQueue one = [left, data, mtime]() -> std::unique_ptr<Source> {
                if (!std::exchange(*left, false)) return nullptr;
                return std::make_unique<DatedSource>(data, mtime);
            };
            Sender sender(one, SenderOptions{minimal, true});
            Receiver receiver(MemorySinks(stored), ReceiverOptions{minimal, true});
            Line line;
            sender.start(0);
            receiver.start(0);
            // Far less than one repetition of the file header.
            while (line.nowMs < 1000 && !stored->finished) line.run(sender, receiver, 10);
            if ((!stored->finished || stored->complete != data ||
                 stored->offer.modifiedSecs != mtime) &&
                ++failures <= 5)
                ADD_FAILURE() << (minimal ? "minimal" : "standard") << " escapes, mtime " << mtime
                              << ": not stored within 1 s";
        }
        EXPECT_EQ(failures, 0) << (minimal ? "minimal" : "standard");
    }
}

}  // namespace
}  // namespace wp::zmodem::test
