// The receiver handles each frame before the bytes after it are decoded, wherever the line
// splits the stream into chunks: what a frame changes (a retransmission request resets the
// decoder, a file header sets the escapes) must hold from that frame on, not from the start
// or the end of the chunk it came in.
#include <gtest/gtest.h>

#include "harness.h"
#include "zmodem/encoder.h"

namespace wp::zmodem::test {
namespace {

// A receiver fed the sender's side of a transfer by hand, with the time standing still.
struct HandFed {
    std::shared_ptr<Stored> stored = std::make_shared<Stored>();
    Receiver receiver;
    Encoder enc;
    bool minimal;
    explicit HandFed(bool minimalEscapes)
        : receiver(MemorySinks(stored), ReceiverOptions{minimalEscapes, true}),
          minimal(minimalEscapes) {
        enc.setCrc32(true);
        enc.setEscapes(minimal ? Escapes::Minimal : Escapes::Standard);
        receiver.start(0);
        receiver.takeOutput(4096);
    }
    void feed(const QByteArray& bytes) { receiver.onReceived(bytes, 10); }
    // What the receiver answered since the last call, as header types.
    std::vector<Type> answers() {
        const QByteArray out = receiver.takeOutput(1 << 20);
        Decoder dec;
        std::vector<Event> events;
        dec.feed(out, events);
        std::vector<Type> types;
        for (const Event& e : events) types.push_back(e.type);
        return types;
    }
    QByteArray fileHeader(qint64 size) const {
        QByteArray wire;
        HeaderBytes flags{};
        flags[kZF0] = 1;
        if (minimal) flags[kZF3] = kZfileMinimalEscapes;
        enc.appendBinary(wire, ZFILE, flags);
        const QByteArray info = "f.bin" + QByteArray(1, '\0') + QByteArray::number(size) + " 0";
        enc.appendSubpacket(wire, info.constData(), info.size(), End::Wait);
        return wire;
    }
    QByteArray frame(const QByteArray& data, qint64 at, End end) const {
        QByteArray wire;
        enc.appendBinary(wire, ZDATA, PositionBytes(std::uint32_t(at)));
        enc.appendSubpacket(wire, data.constData(), data.size(), end);
        return wire;
    }
    QByteArray eof(qint64 at) const {
        QByteArray wire;
        enc.appendBinary(wire, ZEOF, PositionBytes(std::uint32_t(at)));
        return wire;
    }
};

// After a damaged subpacket the receiver asked for the data again. The old stream's ZEOF
// (data went missing: it asks once more and starts hunting afresh) and the sender's answer
// to the first request arrive together: the answer must be taken, however the chunks fall.
TEST(ZmodemEventOrder, RetransmissionBehindAStaleEndOfFileIsTaken) {
    const QByteArray data = RandomBytes(3000, 21);
    for (bool minimal : {false, true}) {
        QByteArray tail;
        {
            HandFed probe(minimal);
            tail = probe.eof(3000) + probe.frame(data.mid(1000), 1000, End::FrameEnd) +
                   probe.eof(3000);
        }
        for (qsizetype split = 0; split <= tail.size(); ++split) {
            SCOPED_TRACE(::testing::Message() << "minimal " << minimal << " split " << split);
            HandFed r(minimal);
            r.feed(r.fileHeader(3000));
            ASSERT_EQ(r.answers(), std::vector<Type>{ZRPOS});
            // A frame whose second subpacket is damaged: the receiver asks again from 1000.
            QByteArray second;
            r.enc.appendSubpacket(second, data.constData() + 1000, 500, End::Go);
            second[10] = char(second[10] ^ 0x20);
            r.feed(r.frame(data.left(1000), 0, End::Go) + second);
            ASSERT_EQ(r.answers(), std::vector<Type>{ZRPOS});
            r.feed(tail.left(split));
            r.feed(tail.mid(split));
            EXPECT_TRUE(r.stored->finished);
            EXPECT_EQ(r.stored->complete, data);
        }
    }
}

}  // namespace
}  // namespace wp::zmodem::test
