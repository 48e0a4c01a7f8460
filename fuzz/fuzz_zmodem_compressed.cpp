// A receiver that agreed on compressed file data, fed frames whose subpackets carry good CRCs
// and whatever payloads the input says: pieces packed by our own compressor (a valid stream to
// start from), the same with bytes changed, or bytes as they come. The CRC is always right, so
// every payload reaches the decompressor.
//
// Nothing may be written beyond the size the file header announced, one subpacket never adds
// more than a subpacket's worth of file bytes, and the output stays in proportion.
#include "fuzz_common.h"
#include "zmodem/compression.h"
#include "zmodem/encoder.h"
#include "zmodem/receiver.h"

namespace {

using namespace wp::zmodem;

struct Counted {
    qint64 written = 0;
    bool finished = false;
};

class CountingSink : public Sink {
  public:
    explicit CountingSink(Counted* c) : c_(c) {}
    bool write(const char*, qint64 len) override {
        c_->written += len;
        return true;
    }
    bool finish() override { return c_->finished = true; }
    void discard() override {}
    QString storedPath() const override { return QStringLiteral("memory"); }
    QString errorText() const override { return {}; }

  private:
    Counted* c_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wp::fuzz::InitProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wp::fuzz::Input in(data, size);
    const qint64 announced = qint64(in.byte()) << 10 | in.byte();
    Counted counted;
    Receiver receiver(
        [&counted](const FileOffer&, QString*) { return std::make_unique<CountingSink>(&counted); },
        ReceiverOptions{false, true, true});
    Encoder enc;
    enc.setCrc32(true);
    SubpacketCompressor packer;
    enc.setCompressor(&packer);  // each ZDATA header restarts its stream, as in the sender
    qint64 now = 0;
    receiver.start(now);
    (void)receiver.takeOutput(1 << 20);

    QByteArray wire;
    HeaderBytes flags{};
    flags[kZF0] = 1;
    flags[kZF3] = kZfileCompressed;
    enc.appendBinary(wire, ZFILE, flags);
    const QByteArray info = "f" + QByteArray(1, '\0') + QByteArray::number(announced) + " 0";
    enc.appendSubpacket(wire, info.constData(), info.size(), End::Wait);

    while (!in.empty() && receiver.active()) {
        const std::uint8_t op = in.byte();
        const qsizetype len = (qsizetype(in.byte()) << 8 | in.byte()) % (kMaxPackedSubpacket + 8);
        const QByteArray bytes = in.take(len).toByteArray();
        const End end = op & 0x10 ? End::FrameEnd : End::Go;
        switch (op & 3) {
            case 0:  // a new frame at the receiver's position (or a wrong one)
                enc.appendBinary(
                    wire, ZDATA,
                    PositionBytes(std::uint32_t(receiver.bytesDone() + (op & 0x20 ? len : 0))));
                break;
            case 1: {  // a piece of our own stream
                QByteArray payload = packer.pack(bytes.left(kMaxSubpacket)).toByteArray();
                if (op & 0x40 && !payload.isEmpty())
                    payload[(op >> 2) % payload.size()] ^= char(op | 1);
                enc.appendSubpacket(wire, payload.constData(), payload.size(), end);
                break;
            }
            case 2:  // a payload as it comes
                enc.appendSubpacket(wire, bytes.constData(), bytes.size(), end);
                break;
            case 3:
                enc.appendBinary(wire, ZEOF, PositionBytes(std::uint32_t(announced)));
                packer.restart();
                break;
        }
        const qint64 before = counted.written;
        receiver.onReceived(wire, now += 10);
        wire.clear();
        WP_FUZZ_CHECK(counted.written - before <= kMaxSubpacket);
        WP_FUZZ_CHECK(counted.written <= announced);
        WP_FUZZ_CHECK(receiver.takeOutput(1 << 20).size() <= 4096);
        (void)receiver.takeText();
    }
    for (int i = 0; i < 700 && receiver.active(); ++i) {
        receiver.onTick(now += 100);
        (void)receiver.takeOutput(1 << 20);
    }
    WP_FUZZ_CHECK(!receiver.active());
    WP_FUZZ_CHECK(counted.written <= announced);
    if (counted.finished) WP_FUZZ_CHECK(counted.written == announced);
    return 0;
}
