// A fast noisy line whose modem holds data no purge reaches: after an error the sender resends
// while the receiver may already have stored the file. Whatever was resent is protocol, never
// text for the conversation (random data holds "OO" and every other byte pair), and the
// sender's closing exchange is still answered.
#include <gtest/gtest.h>

#include "harness.h"

namespace wp::zmodem::test {
namespace {

TEST(ZmodemNoisyEnd, ResentDataNeverReachesTheText) {
    const QByteArray data = RandomBytes(2 * 1024 * 1024, 9);
    for (unsigned seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE(seed);
        auto stored = std::make_shared<Stored>();
        Sender sender(OneSource(data), SenderOptions{true, true});
        Receiver receiver(MemorySinks(stored), ReceiverOptions{true, true});
        Line line;
        line.toReceiver.bytesPerSecond = line.toSender.bytesPerSecond = 20'000'000;
        line.toReceiver.delayMs = line.toSender.delayMs = seed % 3;
        line.toReceiver.keptOnPurge = 64 * 1024;
        line.toReceiver.fault = BitErrors(200'000, seed);
        line.toSender.fault = BitErrors(200'000, seed + 1000);
        sender.start(0);
        receiver.start(0);
        line.run(sender, receiver, 120'000);
        ASSERT_EQ(sender.status(), kFinished) << sender.errorText().toStdString();
        ASSERT_EQ(receiver.status(), kFinished) << receiver.errorText().toStdString();
        ASSERT_TRUE(stored->complete == data);
        ASSERT_TRUE(line.receiverText.isEmpty()) << line.receiverText.size() << " bytes of text";
        ASSERT_TRUE(line.senderText.isEmpty());
        // No ZFIN went unanswered (each unanswered try costs the sender 2 s).
        ASSERT_LT(line.nowMs, 5000);
    }
}

}  // namespace
}  // namespace wp::zmodem::test
