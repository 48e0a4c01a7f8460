// The size in a sender's file header is the peer's word: one no file can have is taken as
// unknown, so that no count built on it (progress, the call's totals) can overflow.
#include <gtest/gtest.h>

#include "harness.h"

namespace wp::zmodem::test {
namespace {

TEST(FileOffer, SizeOutOfRangeIsUnknown) {
    const struct {
        QByteArray size;
        qint64 read;
    } cases[] = {
        {"1000", 1000},
        {"0", 0},
        {"-5", -1},
        {"9223372036854775807", -1},
        {"99999999999999999999", -1},
        {"12ab", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.toStdString());
        auto stored = std::make_shared<Stored>();
        Receiver receiver(MemorySinks(stored), ReceiverOptions{false, true});
        receiver.start(0);
        receiver.takeOutput(4096);
        Encoder enc;
        QByteArray wire;
        enc.appendBinary(wire, ZFILE, {});
        const QByteArray info = "f.txt" + QByteArray(1, '\0') + c.size + " 0";
        enc.appendSubpacket(wire, info.constData(), info.size(), End::Wait);
        receiver.onReceived(wire, 10);
        EXPECT_EQ(receiver.fileSize(), c.read);
    }
}

}  // namespace
}  // namespace wp::zmodem::test
