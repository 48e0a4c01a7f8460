// The ZMODEM header and subpacket decoder fed line noise, damaged frames and whatever a hostile
// sender makes of them, and the encoder's frames fed back to it.
//
// The first byte chooses the options: whether raw XON/XOFF count as data, how the input is cut
// into pieces, the escape set and CRC of the encoded frame. Three properties must hold:
// - the events do not depend on how the bytes were cut into pieces (a header split between two
//   reads of the port is the same header), and each event's offset lies within its piece;
// - no data subpacket is longer than the largest one accepted;
// - a header and subpackets built by the encoder from the input decode to exactly what went in,
//   for every escape set, both CRCs and every end, up to the largest subpacket.
#include <vector>

#include "fuzz_common.h"
#include "zmodem/decoder.h"
#include "zmodem/encoder.h"

namespace {

using namespace wp::zmodem;

bool SameEvent(const Event& a, const Event& b) {
    return a.kind == b.kind && a.type == b.type && a.bytes == b.bytes && a.crc32 == b.crc32 &&
           a.end == b.end && a.data == b.data;
}

// Feeds the bytes in pieces whose sizes follow a small generator seeded by `seed`.
std::vector<Event> FeedInPieces(QByteArrayView bytes, bool keepFlow, std::uint32_t seed) {
    Decoder decoder;
    decoder.setKeepRawFlowBytes(keepFlow);
    std::vector<Event> events;
    std::uint32_t state = seed * 2654435761u + 1;
    for (qsizetype at = 0; at < bytes.size();) {
        state = state * 1103515245u + 12345u;
        qsizetype piece = qMin<qsizetype>(1 + (state >> 16) % 40, bytes.size() - at);
        std::size_t before = events.size();
        decoder.feed(bytes.sliced(at, piece), events);
        qsizetype last = 0;
        for (std::size_t i = before; i < events.size(); ++i) {
            WP_FUZZ_CHECK(events[i].after >= last && events[i].after <= piece);
            last = events[i].after;
        }
        at += piece;
    }
    return events;
}

std::vector<Event> FeedWhole(QByteArrayView bytes, bool keepFlow) {
    Decoder decoder;
    decoder.setKeepRawFlowBytes(keepFlow);
    std::vector<Event> events;
    decoder.feed(bytes, events);
    return events;
}

void CheckNoise(QByteArrayView bytes, bool keepFlow, std::uint32_t seed) {
    std::vector<Event> whole = FeedWhole(bytes, keepFlow);
    std::vector<Event> pieces = FeedInPieces(bytes, keepFlow, seed);
    WP_FUZZ_CHECK(whole.size() == pieces.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        WP_FUZZ_CHECK(SameEvent(whole[i], pieces[i]));
        WP_FUZZ_CHECK(whole[i].data.size() <= kMaxSubpacket);
    }
}

// Encodes a header of every format from the input and, behind a binary ZDATA header, the
// payload as subpackets of `pieceBytes` each; decodes it all back.
void CheckRoundTrip(wp::fuzz::Input& in, std::uint8_t options) {
    const Escapes escapes =
        std::array{Escapes::Minimal, Escapes::Standard, Escapes::Controls}[(options >> 3) % 3];
    const bool crc32 = options & 0x40;
    // A hex ZSINIT opens a data subpacket (as sz -e sends it), so it cannot stand alone here.
    Type type = Type(in.byte() % (ZSTDERR + 1));
    if (type == ZSINIT) type = ZRINIT;
    HeaderBytes bytes;
    for (auto& b : bytes) b = in.byte();
    const qsizetype pieceBytes = qMin<qsizetype>(kMaxSubpacket, 1 + in.byte() * 33);
    const QByteArray payload = in.rest().toByteArray().repeated(1 + (options >> 7) * 3);

    Encoder encoder(escapes);
    encoder.setCrc32(crc32);
    QByteArray wire;
    encoder.appendHex(wire, type, bytes);
    encoder.appendBinary(wire, type == ZDATA || type == ZFILE || type == ZSINIT ? ZACK : type,
                         bytes);
    encoder.appendBinary(wire, ZDATA, PositionBytes(0));
    std::vector<QByteArray> sent;
    std::vector<End> ends;
    for (qsizetype at = 0; at < payload.size() || sent.empty(); at += pieceBytes) {
        QByteArray piece = payload.mid(at, pieceBytes);
        bool last = at + pieceBytes >= payload.size();
        End end = last ? End(std::uint8_t('h') + (options & 1) * 3)    // ZCRCE or ZCRCW
                       : End(std::uint8_t('i') + (options >> 1 & 1));  // ZCRCG or ZCRCQ
        encoder.appendSubpacket(wire, piece.constData(), piece.size(), end);
        sent.push_back(piece);
        ends.push_back(end);
    }

    std::vector<Event> events = FeedWhole(wire, escapes == Escapes::Minimal);
    WP_FUZZ_CHECK(events.size() == 3 + sent.size());
    WP_FUZZ_CHECK(events[0].kind == Event::Header && events[0].type == type &&
                  events[0].bytes == bytes && !events[0].crc32);
    WP_FUZZ_CHECK(events[1].kind == Event::Header && events[1].bytes == bytes &&
                  events[1].crc32 == crc32);
    WP_FUZZ_CHECK(events[2].kind == Event::Header && events[2].type == ZDATA);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const Event& e = events[3 + i];
        WP_FUZZ_CHECK(e.kind == Event::Data && e.end == ends[i] && e.data == sent[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wp::fuzz::InitProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wp::fuzz::Input in(data, size);
    const std::uint8_t options = in.byte();
    CheckNoise(in.rest(), options & 1, options);
    wp::fuzz::Input again(data + 1, size ? size - 1 : 0);
    CheckRoundTrip(again, options);
    return 0;
}
