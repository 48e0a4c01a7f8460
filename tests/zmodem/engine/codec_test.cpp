// Encoder and decoder: checksums, every byte value through every escape set, all four
// subpacket ends, and the same bytes split at every boundary.
#include <gtest/gtest.h>

#include "harness.h"
#include "zmodem/crc.h"
#include "zmodem/decoder.h"
#include "zmodem/encoder.h"

namespace wp::zmodem {
namespace {

// Both expected values are the published check values for the nine digits; the length 9 leaves out
// the literal's closing NUL.
TEST(ZmodemCrc, KnownValues) {
    const auto* check = reinterpret_cast<const std::uint8_t*>("123456789");
    EXPECT_EQ(Crc16(check, 9), 0x31C3);
    EXPECT_EQ(Crc32(check, 9), 0xCBF43926u);
    // Split updates give the same result as one pass (the slicing path and the byte path).
    const QByteArray data = test::RandomBytes(1000, 1);
    const auto* d = reinterpret_cast<const std::uint8_t*>(data.constData());
    // Crc32Update works on the running value, so the caller seeds it with all ones and complements
    // the final result, as Crc32 does in one call. The inner call takes bytes 0 to 2, the outer
    // one the other 997.
    EXPECT_EQ(Crc32(d, 1000), ~Crc32Update(d + 3, 997, Crc32Update(d, 3, 0xFFFFFFFFu)));
}

// Gives 4 * 256 + 10 = 1034 bytes. Six ZDLEs in a row are more than the five that the decoder
// reports as Cancel, so they only arrive as data if the encoder escapes them.
QByteArray EveryByte() {
    QByteArray all;
    for (int rep = 0; rep < 4; ++rep)
        for (int c = 0; c < 256; ++c) all.append(char(c));
    all += "@\r@\r\x18\x18\x18\x18\x18\x18";  // CR after "@", and a run of ZDLE in data
    return all;
}

struct CodecCase {
    Escapes escapes;
    bool crc32;
};

class ZmodemCodec : public ::testing::TestWithParam<CodecCase> {};

TEST_P(ZmodemCodec, FramesSurviveAnySplit) {
    Encoder enc(GetParam().escapes);
    enc.setCrc32(GetParam().crc32);
    const QByteArray data = EveryByte();
    // The two stars join the pads of the hex header that follows, so the decoder must accept more
    // ZPADs than a header needs.
    QByteArray wire = "noise**";
    // Four different bytes, so a mix-up in their order would show.
    enc.appendHex(wire, ZRPOS, PositionBytes(0x12345678));
    enc.appendBinary(wire, ZDATA, PositionBytes(77));
    const End ends[] = {End::Go, End::Query, End::FrameEnd};
    // Go and Query leave the ZDATA frame open for the next subpacket; after FrameEnd the decoder
    // must look for a header again, or the ZFILE below would be lost.
    for (End end : ends) enc.appendSubpacket(wire, data.constData(), data.size(), end);
    enc.appendBinary(wire, ZFILE, {});
    // The literal is in two parts because "\01" would be read as one octal escape. The 9 bytes are
    // "name", NUL, "1 2" and the closing NUL.
    enc.appendSubpacket(wire,
                        "name\0"
                        "1 2",
                        9, End::Wait);

    for (qsizetype split : {qsizetype(1), qsizetype(7), wire.size()}) {
        Decoder dec;
        // Minimal leaves bytes such as 0x11 unescaped, so here they are file data and not flow
        // control.
        dec.setKeepRawFlowBytes(GetParam().escapes == Escapes::Minimal);
        std::vector<Event> events;
        for (qsizetype i = 0; i < wire.size(); i += split)
            dec.feed(QByteArrayView(wire).sliced(i, std::min(split, wire.size() - i)), events);
        // Three headers and four subpackets make 7. The events pile up over all the feeds, and the
        // assertion guards the fixed indexes below.
        ASSERT_EQ(events.size(), 7u) << "split " << split;
        EXPECT_EQ(events[0].type, ZRPOS);
        EXPECT_EQ(PositionOf(events[0].bytes), 0x12345678u);
        EXPECT_EQ(events[1].type, ZDATA);
        EXPECT_EQ(events[1].crc32, GetParam().crc32);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(events[2 + i].kind, Event::Data);
            EXPECT_EQ(events[2 + i].end, ends[i]);
            EXPECT_EQ(events[2 + i].data, data);
        }
        EXPECT_EQ(events[5].type, ZFILE);
        EXPECT_EQ(events[6].data, QByteArray("name\0"
                                             "1 2",
                                             9));
    }
}

// Standard runs with both checksums, the other two sets with CRC-32 only. These runs are listed as
// EscapesAndCrcs/ZmodemCodec, apart from the plain ZmodemCodec tests below.
INSTANTIATE_TEST_SUITE_P(EscapesAndCrcs, ZmodemCodec,
                         ::testing::Values(CodecCase{Escapes::Standard, false},
                                           CodecCase{Escapes::Standard, true},
                                           CodecCase{Escapes::Minimal, true},
                                           CodecCase{Escapes::Controls, true}));

TEST(ZmodemCodec, StandardEscapesLeaveNoRawFlowBytesAndMinimalOnlyZdle) {
    const QByteArray data = EveryByte();
    QByteArray standard, minimal, controls;
    Encoder(Escapes::Standard).appendSubpacket(standard, data.constData(), data.size(), End::Go);
    Encoder(Escapes::Minimal).appendSubpacket(minimal, data.constData(), data.size(), End::Go);
    Encoder(Escapes::Controls).appendSubpacket(controls, data.constData(), data.size(), End::Go);
    for (char c : {'\x11', '\x13', '\x91', '\x93'}) EXPECT_FALSE(standard.contains(c));
    // ZDLE (0x18) is exempt because it introduces each escape.
    for (int c = 0; c < 32; ++c) EXPECT_FALSE(controls.contains(char(c)) && c != 0x18);
    EXPECT_LT(minimal.size(), standard.size());
    EXPECT_TRUE(minimal.contains('\x11'));
}

TEST(ZmodemCodec, DamageIsReported) {
    Encoder enc(Escapes::Standard);
    enc.setCrc32(true);
    QByteArray wire;
    enc.appendBinary(wire, ZDATA, PositionBytes(0));
    const qsizetype dataStart = wire.size();
    const QByteArray data = test::RandomBytes(3000, 2);
    enc.appendSubpacket(wire, data.constData(), data.size(), End::FrameEnd);
    QByteArray hex;
    enc.appendHex(hex, ZACK, PositionBytes(5));

    QByteArray flipped = wire;
    // Counting from dataStart keeps the header intact, so the damage falls inside the subpacket.
    flipped[dataStart + 100] = char(flipped[dataStart + 100] ^ 0x04);
    QByteArray badHex = hex;
    // Index 6 follows two pads, ZDLE, the format letter and two type digits: it is the first
    // position digit. "05" becomes "15", still valid hex, so only the checksum can tell.
    badHex[6] = badHex[6] == '0' ? '1' : '0';
    const QByteArray oversize(kMaxSubpacket + 10, 'x');
    QByteArray tooLong;
    enc.appendBinary(tooLong, ZDATA, PositionBytes(0));
    // No subpacket end or CRC follows: the length alone must trigger the error.
    tooLong += oversize;

    struct {
        QByteArray wire;
        Event::Kind expected;
    } cases[] = {{flipped, Event::BadData},
                 {badHex, Event::BadHeader},
                 {tooLong, Event::BadData},
                 {QByteArray(5, '\x18'), Event::Cancel}};
    for (const auto& c : cases) {
        Decoder dec;
        std::vector<Event> events;
        dec.feed(c.wire, events);
        ASSERT_FALSE(events.empty());
        // Only the last event counts, since the intact ZDATA header is reported before the bad
        // data.
        EXPECT_EQ(events.back().kind, c.expected);
    }
}

// Between frames the decoder skips noise in runs: what may start a header (ZPAD, also with
// the parity bit) or an abort (a run of CANs) must still be seen wherever it falls.
TEST(ZmodemCodec, HuntingSkipsNoiseButNotAHeaderOrAnAbort) {
    Encoder enc(Escapes::Standard);
    QByteArray ack;
    enc.appendHex(ack, ZACK, PositionBytes(9));
    QByteArray highPad = ack;
    highPad[0] = highPad[1] = char(0xAA);  // "*" with the parity bit set
    const QByteArray cans(5, '\x18');
    struct {
        QByteArray wire;
        std::vector<Event::Kind> expected;
    } cases[] = {
        {"line noise" + ack, {Event::Header}},
        {"noise" + highPad, {Event::Header}},
        {"*noise*x" + ack, {Event::Header}},
        {"noise" + cans, {Event::Cancel}},
        {"\x18\x18noise\x18\x18\x18" + ack, {Event::Header}},  // noise breaks the CAN run
    };
    for (const auto& c : cases) {
        // With 3-byte pieces the five CANs after "noise" fall into three feeds (1 + 3 + 1), so the
        // count must carry over from one feed to the next.
        for (qsizetype split : {qsizetype(1), qsizetype(3), c.wire.size()}) {
            Decoder dec;
            std::vector<Event> events;
            for (qsizetype i = 0; i < c.wire.size(); i += split)
                dec.feed(QByteArrayView(c.wire).sliced(i, std::min(split, c.wire.size() - i)),
                         events);
            std::vector<Event::Kind> kinds;
            for (const Event& e : events) kinds.push_back(e.kind);
            // The whole list is compared, so noise that raised an extra event, such as a BadHeader
            // after a lone "*", would fail too.
            EXPECT_EQ(kinds, c.expected) << c.wire.toHex().constData() << " split " << split;
        }
    }
}

}  // namespace
}  // namespace wp::zmodem
