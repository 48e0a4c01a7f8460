// Compressed file data between two engines: what each kind of data costs on the line with and
// without the agreement, that a standard peer sees exactly the bytes it saw before, recovery
// after errors (each ZRPOS restarts the stream), and a receiver fed hostile compressed
// subpackets behind good CRCs.
#include <gtest/gtest.h>

#include <zstd.h>
#include <algorithm>

#include "harness.h"
#include "zmodem/compression.h"
#include "zmodem/decoder.h"
#include "zmodem/encoder.h"

namespace wp::zmodem::test {
namespace {

// Text and random data in turns, as an archive of documents and pictures.
QByteArray Mixed(qsizetype n, unsigned seed) {
    QByteArray out;
    for (unsigned i = 0; out.size() < n; ++i)
        out += i % 2 ? RandomBytes(20000, seed + i) : Text(30000, seed + i);
    return out.left(n);
}

// Records what goes over one direction of the line, before any fault of its own.
Fault Record(std::shared_ptr<QByteArray> wire, Fault then = {}) {
    return [wire, then](QByteArray& chunk, qint64 at) {
        wire->append(chunk);
        if (then) then(chunk, at);
    };
}

struct Pair {
    std::shared_ptr<Stored> stored = std::make_shared<Stored>();
    std::shared_ptr<QByteArray> wire = std::make_shared<QByteArray>();
    QByteArray data;
    Sender sender;
    Receiver receiver;
    Line line;
    Pair(const QByteArray& d, bool senderPacks, bool receiverUnpacks, bool minimal = false)
        : data(d),
          sender(OneSource(d), SenderOptions{minimal, true, senderPacks}),
          receiver(MemorySinks(stored), ReceiverOptions{minimal, true, receiverUnpacks}) {
        line.toReceiver.fault = Record(wire);
    }
    void run(qint64 limitMs = 600000) {
        sender.start(line.nowMs);
        receiver.start(line.nowMs);
        line.run(sender, receiver, limitMs);
    }
    bool arrived() const {
        return sender.status() == kFinished && receiver.status() == kFinished && stored->finished &&
               stored->complete == data;
    }
};

struct Kind {
    const char* name;
    QByteArray data;
    double minRatio;  // file bytes per line byte with compression, at least
};

TEST(ZmodemCompression, EachKindOfDataWithAndWithoutTheAgreement) {
    const Kind kinds[] = {
        {"text", Text(300000, 1), 2.5},           {"mixed", Mixed(300000, 2), 1.3},
        {"random", RandomBytes(300000, 3), 0.97},  // the standard escapes cost 2%
        {"small text", Text(700, 4), 1.0},        {"empty", QByteArray(), 0},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        qint64 plain = 0;
        for (bool senderPacks : {false, true}) {
            for (bool receiverUnpacks : {false, true}) {
                Pair p(k.data, senderPacks, receiverUnpacks);
                p.run();
                EXPECT_TRUE(p.arrived())
                    << senderPacks << receiverUnpacks << " " << p.sender.errorText().toStdString();
                EXPECT_TRUE(p.line.senderText.isEmpty());
                EXPECT_TRUE(p.line.receiverText.isEmpty());
                const bool packed = senderPacks && receiverUnpacks;
                EXPECT_EQ(p.sender.compressor() != nullptr, packed);
                if (!senderPacks && !receiverUnpacks) plain = p.line.toReceiver.carried;
                if (!packed) {
                    EXPECT_EQ(p.line.toReceiver.carried, plain);
                } else if (!k.data.isEmpty()) {
                    EXPECT_GE(double(k.data.size()) / double(p.line.toReceiver.carried),
                              k.minRatio);
                    // Data that does not shrink costs next to nothing more than without.
                    EXPECT_LE(p.line.toReceiver.carried, plain + plain / 500 + 64);
                }
            }
        }
    }
}

// A standard receiver (ZF1 without our bit, like rz) gets byte for byte what a sender that
// never compresses sends it.
TEST(ZmodemCompression, StandardReceiverSeesUnchangedBytes) {
    const QByteArray data = Mixed(100000, 5);
    for (bool minimal : {false, true}) {
        Pair offering(data, true, false, minimal);
        Pair never(data, false, false, minimal);
        offering.run();
        never.run();
        EXPECT_TRUE(offering.arrived());
        EXPECT_TRUE(never.arrived());
        EXPECT_EQ(*offering.wire, *never.wire);
    }
}

Fault FlipAt(std::vector<qint64> offsets) {
    return [offsets](QByteArray& chunk, qint64 at) {
        for (qint64 o : offsets)
            if (o >= at && o < at + chunk.size()) chunk[o - at] = char(chunk[o - at] ^ 0x10);
    };
}

// Errors inside compressed frames: the receiver asks again from its position, the sender
// restarts its stream there, and the file arrives whole.
TEST(ZmodemCompression, ErrorsMidFileRestartTheStream) {
    const QByteArray data = Mixed(200000, 6);
    const std::vector<std::vector<qint64>> cases = {
        {200}, {3000}, {20000}, {3000, 3100, 15000, 40000}, {60000}};
    for (const auto& offsets : cases) {
        Pair p(data, true, true);
        p.line.toReceiver.fault = Record(p.wire, FlipAt(offsets));
        p.line.toReceiver.bytesPerSecond = p.line.toSender.bytesPerSecond = 38400;
        p.run();
        EXPECT_TRUE(p.arrived()) << "first offset " << offsets[0] << " "
                                 << p.receiver.errorText().toStdString();
    }
}

// How often the receiver asked for data again (ZRPOS), the first ask (where to begin) included.
int Repositions(const QByteArray& fromReceiver) {
    Decoder dec;
    std::vector<Event> events;
    dec.feed(fromReceiver, events);
    return int(std::count_if(events.begin(), events.end(), [](const Event& e) {
        return e.kind == Event::Header && e.type == ZRPOS;
    }));
}

// A long file on a fast line: once the acknowledgements show the rate, workers pack it ahead,
// region by region. What they pack must continue the receiver's stream wherever the sender
// hands over and takes back: a subpacket the receiver cannot unpack would cost a ZRPOS beyond
// the flipped bits'. An error inside a region drops what they packed; a line that slows down
// takes packing back at a region's start, or, when the sender's subpackets shrink (a slow line
// after an error), in the middle of a region; so does a region in which nothing shrank. A
// serial line's rate never hands over.
TEST(ZmodemCompression, FastLinesPackAheadSerialLinesDoNot) {
    struct Case {
        const char* name;
        QByteArray data;
        qint64 bytesPerSecond, delayMs;
        std::vector<qint64> flips;    // line offsets toward the receiver
        qint64 slowAt, slowRate = 0;  // from this line offset on the line is this slow
        bool ahead;
    };
    const Case cases[] = {
        {"fast", Text(5 << 20, 11), 8 << 20, 20, {}, -1, 0, true},
        {"fast with errors",
         Mixed(5 << 20, 12),
         8 << 20,
         5,
         {700000, 1500000, 1500100},
         -1,
         0,
         true},
        {"slows down", Text(6 << 20, 13), 8 << 20, 20, {}, 500000, 300000, true},
        {"slows down after an error",
         Text(6 << 20, 14),
         8 << 20,
         20,
         {30000},
         600000,
         150000,
         true},
        {"serial", Text(3 << 20, 15), 11520, 50, {}, -1, 0, false},
        // Where nothing shrinks the workers would only copy: the sender packs on its own.
        {"random", RandomBytes(5 << 20, 17), 8 << 20, 20, {}, -1, 0, false},
        {"text, random, text",
         Text(3 << 20, 18) + RandomBytes(3 << 20, 19) + Text(3 << 20, 20),
         8 << 20,
         20,
         {},
         -1,
         0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p(c.data, true, true);
        auto back = std::make_shared<QByteArray>();
        p.line.toReceiver.bytesPerSecond = p.line.toSender.bytesPerSecond = c.bytesPerSecond;
        p.line.toReceiver.delayMs = p.line.toSender.delayMs = c.delayMs;
        Line* line = &p.line;
        const Fault flips = FlipAt(c.flips);
        p.line.toReceiver.fault = Record(p.wire, [=](QByteArray& chunk, qint64 at) {
            if (c.slowAt >= 0 && at + chunk.size() > c.slowAt)
                line->toReceiver.bytesPerSecond = line->toSender.bytesPerSecond = c.slowRate;
            flips(chunk, at);
        });
        p.line.toSender.fault = Record(back);
        p.run();
        EXPECT_TRUE(p.arrived()) << p.receiver.errorText().toStdString();
        EXPECT_LE(Repositions(*back), 1 + int(c.flips.size()));
        if (c.ahead)
            EXPECT_GT(p.sender.bytesPackedAhead(), c.data.size() / 4);
        else
            EXPECT_EQ(p.sender.bytesPackedAhead(), 0);
    }
}

// A file that cannot be read ahead: the sender packs on itself up to where the read fails,
// reports that, and does not try the workers again on every subpacket.
TEST(ZmodemCompression, UnreadableAheadFailsOnceWhereTheReadFails) {
    class Failing : public MemorySource {
      public:
        Failing(QByteArray d, int* fails) : MemorySource(std::move(d)), fails_(fails) {}
        bool read(qint64 offset, qint64 maxBytes, QByteArray& out) override {
            if (offset + maxBytes <= 5 << 20) return MemorySource::read(offset, maxBytes, out);
            ++*fails_;
            return false;
        }

      private:
        int* fails_;
    };
    const QByteArray data = Text(8 << 20, 16);
    int fails = 0;
    auto stored = std::make_shared<Stored>();
    bool given = false;
    Sender sender(
        [&]() -> std::unique_ptr<Source> {
            if (std::exchange(given, true)) return nullptr;
            return std::make_unique<Failing>(data, &fails);
        },
        SenderOptions{false, true, true});
    Receiver receiver(MemorySinks(stored), ReceiverOptions{false, true, true});
    Line line;
    line.toReceiver.bytesPerSecond = line.toSender.bytesPerSecond = 8 << 20;
    line.toReceiver.delayMs = line.toSender.delayMs = 20;
    sender.start(0);
    receiver.start(0);
    line.run(sender, receiver, 600000);
    EXPECT_EQ(sender.failure(), Failure::CannotRead);
    EXPECT_GT(sender.bytesPackedAhead(), 2 << 20);
    EXPECT_LE(fails, 2);  // the workers' read ahead, then the sender's own
}

TEST(ZmodemCompression, NoisyLineBothWays) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        Pair p(seed == 3 ? Mixed(200000, seed) : Text(200000, seed), true, true, seed == 2);
        p.line.toReceiver.bytesPerSecond = p.line.toSender.bytesPerSecond = 38400;
        auto gen = std::make_shared<std::mt19937>(seed);
        Fault noise = [gen](QByteArray& chunk, qint64) {
            for (auto& c : chunk)
                if ((*gen)() % 5000 == 0) c = char(c ^ (1 << ((*gen)() % 8)));
        };
        p.line.toReceiver.fault = Record(p.wire, noise);
        p.line.toSender.fault = noise;
        p.run();
        EXPECT_TRUE(p.arrived()) << "seed " << seed << " " << p.receiver.errorText().toStdString();
    }
}

TEST(ZmodemCompression, PackAndUnpackAcrossRestarts) {
    SubpacketCompressor packer;
    SubpacketDecompressor unpacker;
    const QByteArray pieces[] = {Text(8192, 1), Text(100, 2), RandomBytes(8192, 3),
                                 Text(5000, 4), QByteArray(), QByteArray(8192, '\0')};
    for (int round = 0; round < 2; ++round) {
        for (const QByteArray& piece : pieces) {
            const QByteArray payload = packer.pack(piece).toByteArray();
            EXPECT_LE(payload.size(), kMaxPackedSubpacket);
            // Text shrinks; random data goes raw, and so does the piece after it (no try).
            const bool random = &piece == &pieces[2], afterRandom = &piece == &pieces[3];
            if (random || afterRandom) {
                EXPECT_EQ(payload[0], kPackedRaw);
            } else if (piece.size() > 1000) {
                EXPECT_EQ(payload[0], kPackedStream);
            }
            QByteArray out;
            ASSERT_TRUE(unpacker.unpack(payload, out));
            EXPECT_EQ(out, piece);
        }
        packer.restart();
        unpacker.restart();
    }
}

// After a long run of data that does not shrink, tries come ever less often, up to the skip
// limit apart: text that follows goes packed again within that many subpackets.
TEST(ZmodemCompression, TriesAfterDataThatDoesNotShrinkUpToTheSkipLimit) {
    for (int limit : {SubpacketCompressor::kDefaultSkipLimit, 64}) {
        SCOPED_TRACE(limit);
        SubpacketCompressor packer;
        packer.setSkipLimit(limit);
        for (unsigned i = 0; i < 300; ++i) packer.pack(RandomBytes(8192, 100 + i));
        int raw = 0;
        while (!packer.pack(Text(8192, 400 + unsigned(raw))).startsWith(kPackedStream)) ++raw;
        EXPECT_LE(raw, limit);
        if (limit > SubpacketCompressor::kDefaultSkipLimit) {
            EXPECT_GT(raw, SubpacketCompressor::kDefaultSkipLimit);  // it did skip further
        }
    }
}

// A receiver that agreed on compressed data, fed a sender's side by hand.
struct Hostile {
    std::shared_ptr<Stored> stored = std::make_shared<Stored>();
    Receiver receiver{MemorySinks(stored), ReceiverOptions{false, true, true}};
    Encoder enc;
    qint64 now = 0;
    explicit Hostile(qint64 size) {
        enc.setCrc32(true);
        receiver.start(0);
        receiver.takeOutput(4096);
        QByteArray wire;
        HeaderBytes flags{};
        flags[kZF0] = 1;
        flags[kZF3] = kZfileCompressed;
        enc.appendBinary(wire, ZFILE, flags);
        const QByteArray info = "f.txt" + QByteArray(1, '\0') + QByteArray::number(size) + " 0";
        enc.appendSubpacket(wire, info.constData(), info.size(), End::Wait);
        feed(wire);
        EXPECT_EQ(answers(), std::vector<Type>{ZRPOS});
    }
    void feed(const QByteArray& bytes) { receiver.onReceived(bytes, now += 10); }
    // A ZDATA frame at `at` with these payloads (already packed, or hostile), one per
    // subpacket, the last one ending the frame.
    void frame(qint64 at, const std::vector<QByteArray>& payloads) {
        QByteArray wire;
        enc.appendBinary(wire, ZDATA, PositionBytes(std::uint32_t(at)));
        for (std::size_t i = 0; i < payloads.size(); ++i)
            enc.appendSubpacket(wire, payloads[i].constData(), payloads[i].size(),
                                i + 1 == payloads.size() ? End::FrameEnd : End::Go);
        feed(wire);
    }
    void eof(qint64 at) {
        QByteArray wire;
        enc.appendBinary(wire, ZEOF, PositionBytes(std::uint32_t(at)));
        feed(wire);
    }
    std::vector<Type> answers() {
        Decoder dec;
        std::vector<Event> events;
        dec.feed(receiver.takeOutput(1 << 20), events);
        std::vector<Type> types;
        for (const Event& e : events) types.push_back(e.type);
        return types;
    }
};

// A raw zstd stream piece, flushed, made with the given window; `marker` in front.
QByteArray ZstdPiece(const QByteArray& data, int windowLog, char marker = kPackedStream) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, windowLog);
    QByteArray out(qsizetype(ZSTD_compressBound(std::size_t(data.size()))) + 64, '\0');
    ZSTD_inBuffer in{data.constData(), std::size_t(data.size()), 0};
    ZSTD_outBuffer dst{out.data(), std::size_t(out.size()), 0};
    while (ZSTD_compressStream2(cctx, &dst, &in, ZSTD_e_flush) > 0) {
    }
    ZSTD_freeCCtx(cctx);
    out.resize(qsizetype(dst.pos));
    return marker + out;
}

TEST(ZmodemCompression, HostileSubpacketsAreRefused) {
    const QByteArray good = Text(4000, 7);
    SubpacketCompressor packer;
    const QByteArray goodPayload = packer.pack(good).toByteArray();
    struct Case {
        const char* name;
        qint64 announced;
        QByteArray payload;
    } cases[] = {
        {"bomb: 1 MiB of zeros in one subpacket", 1 << 21,
         ZstdPiece(QByteArray(1 << 20, '\0'), 20)},
        {"just over a subpacket", 1 << 21, ZstdPiece(QByteArray(kMaxSubpacket + 1, 'a'), 20)},
        {"window beyond 1 MiB", 1 << 21, ZstdPiece(Text(3000, 8), 27)},
        {"beyond the announced size", 3999, goodPayload},
        {"garbage after a good CRC", 1 << 21, kPackedStream + RandomBytes(3000, 9)},
        {"unknown marker", 1 << 21, 'X' + good},
        {"empty payload", 1 << 21, QByteArray()},
        {"raw over a subpacket", 1 << 21, kPackedRaw + QByteArray(kMaxSubpacket + 1, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hostile h(c.announced);
        h.frame(0, {c.payload});
        EXPECT_EQ(h.answers(), std::vector<Type>{ZRPOS});
        EXPECT_LE(h.stored->partial.size(), c.announced);
        EXPECT_TRUE(h.stored->partial.isEmpty());
        // The sender does it again and again: the receiver gives up, leaving nothing.
        for (int i = 0; i < 25 && h.receiver.status() != kFailed; ++i) h.frame(0, {c.payload});
        EXPECT_EQ(h.receiver.status(), kFailed);
        EXPECT_FALSE(h.stored->finished);
        EXPECT_TRUE(h.stored->partial.isEmpty());
    }
}

// After a refused subpacket the retransmission, a new stream from the asked position, is taken.
TEST(ZmodemCompression, GoodStreamAfterARefusedOne) {
    const QByteArray data = Text(20000, 10);
    Hostile h(data.size());
    SubpacketCompressor packer;
    const QByteArray first = packer.pack(data.left(8000)).toByteArray();
    QByteArray broken = packer.pack(data.mid(8000, 8000)).toByteArray();
    broken[broken.size() / 2] = char(broken[broken.size() / 2] ^ 0x55);
    h.frame(0, {first, broken});
    EXPECT_EQ(h.answers(), std::vector<Type>{ZRPOS});
    EXPECT_EQ(h.stored->partial, data.left(8000));
    packer.restart();  // what a ZDATA header does in the sender's encoder
    h.frame(8000, {packer.pack(data.mid(8000, 8000)).toByteArray(),
                   packer.pack(data.mid(16000)).toByteArray()});
    h.eof(data.size());
    EXPECT_TRUE(h.stored->finished);
    EXPECT_EQ(h.stored->complete, data);
}

}  // namespace
}  // namespace wp::zmodem::test
