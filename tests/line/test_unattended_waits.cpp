// A run without a window has nobody to press 切断: a peer that shook hands and then says
// nothing must not hold the conversation's wait for a line for ever.
#include <gtest/gtest.h>

#include "core/message.h"
#include "line_fixture.h"
#include "transfer/conversation.h"

namespace wp::testing {
namespace {

class UnattendedWait : public LineOnPty {
  protected:
    // A call is up: the pty has no carrier line, so the modem's CONNECT stands for it.
    void SetUp() override {
        LineOnPty::SetUp();
        pty.write("\r\nCONNECT 9600\r\n");
        ASSERT_TRUE(pumpUntil([] { return comLine().Carrier(); }));
        SkipReceived();
        connected = 1;
        sessionOn = 1;
    }
    RecordingMessageSink messages;
};

TEST_F(UnattendedWait, ASilentPeerEndsTheWaitAtTheLimitAndTheCallIsHungUp) {
    const qint64 start = clock.nowMs();
    // Should the limit not hold, the wait ends here instead of hanging the suite.
    pump.onPass = [&] {
        if (clock.nowMs() - start > 120'000) abortFlag = True;
    };
    EXPECT_EQ(WaitLine("FILES:", 60'000), QByteArray());
    EXPECT_GE(clock.nowMs() - start, 60'000);
    EXPECT_LT(clock.nowMs() - start, 70'000) << "the hang-up's guard times and no more";
    EXPECT_TRUE(CallEnded());
    EXPECT_EQ(connected, 0);
    EXPECT_TRUE(messages.texts().contains(QStringLiteral(
        "相手からの応答がありません\r\n理由: 60 秒待っても FILES: が届きませんでした")))
        << messages.texts().join(u'|').toStdString();
}

// The windows keep the design's wait: only the user or the peer ends it. A line that arrives
// after the limit would have passed is still taken.
TEST_F(UnattendedWait, WithoutALimitALateLineIsStillTaken) {
    const qint64 start = clock.nowMs();
    bool written = false;
    pump.onPass = [&] {
        if (written || clock.nowMs() - start < 61'000) return;
        written = true;
        pty.write("FILES:3\r");
    };
    EXPECT_EQ(WaitLine("FILES:"), QByteArray("3"));
    EXPECT_EQ(connected, 1);
}

}  // namespace
}  // namespace wp::testing
