// A transfer the user stops: the peer goes on sending until our cancel reaches it, and what
// arrives meanwhile is file data. None of it may be taken for text, where a line of it that
// starts with "@" would be shown as the peer's message.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "line_fixture.h"

namespace wp::testing {
namespace {

class StoppedTransfer : public LineOnPty {
  protected:
    void SetUp() override {
        LineOnPty::SetUp();
        deliver("\r\nCONNECT 9600\r\n");
        ASSERT_TRUE(comLine().Carrier());
    }
    void quiet(qint64 ms) {
        const qint64 end = NowMs() + ms;
        while (NowMs() < end) ProcessEvents();
    }
};

TEST_F(StoppedTransfer, DataStillArrivingIsDroppedAndTextAfterAQuietSpellIsTaken) {
    QTemporaryDir dir;
    ASSERT_TRUE(comLine().SetRecvFilePath(dir.path() + QStringLiteral("/F.BIN")));
    quiet(200);
    comLine().AbortTransfer();
    const qsizetype before = txtTerm.size();
    // Data keeps coming, never quiet for long: a stream in flight.
    for (int i = 0; i < 20; ++i) {
        pty.write("\r\n@file data " + QByteArray::number(i) + "\r\n\x1b[2J");
        quiet(100);
    }
    EXPECT_EQ(txtTerm.size(), before) << txtTerm.toStdString();
    // Once the line has been quiet, what comes is the peer's text again.
    quiet(1000);
    deliver("\r\n@after the stop\r\n");
    EXPECT_TRUE(txtTerm.contains("@after the stop")) << txtTerm.toStdString();
    EXPECT_FALSE(txtTerm.contains("file data")) << txtTerm.toStdString();
}

}  // namespace
}  // namespace wp::testing
