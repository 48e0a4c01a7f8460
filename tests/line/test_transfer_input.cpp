// The peer's first protocol bytes come right behind the line that starts a file ("GO!" for the
// sender, "Size:" for a receiver whose sender sends its file header ahead): they belong to the
// transfer, however the line splits them into chunks, and never to the received text, while
// the line itself and everything before it is text as ever.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "../common/zmodem_headers.h"
#include "core/globals.h"
#include "line/line_events.h"
#include "line/line_primitives.h"
#include "line/serial_comm.h"
#include "memory_line.h"
#include "zmodem/decoder.h"
#include "zmodem/encoder.h"

namespace wp::testing {
namespace {

using namespace zmodem;
using namespace zmodem::headers;

QByteArray FileHeader() {
    Encoder encoder;
    encoder.setCrc32(true);
    QByteArray out;
    encoder.appendBinary(out, ZFILE, {});
    const QByteArray info(
        "F.BIN\0"
        "5 0 100644\0",
        17);
    encoder.appendSubpacket(out, info.constData(), info.size(), End::Wait);
    return out;
}

class TransferInput : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetGlobals();
        ResetLineText();
        line_ = OpenMemoryLine();
        ASSERT_TRUE(line_);
        sessionOn = 1;
    }
    void TearDown() override {
        CloseMemoryLine();
        ResetGlobals();
        ResetLineText();
    }
    // Delivers bytes in chunks cut at every `step` bytes, from `first` on.
    void deliverCut(const QByteArray& bytes, qsizetype first, qsizetype step) {
        line_->deliver(bytes.left(first));
        for (qsizetype at = first; at < bytes.size(); at += step)
            line_->deliver(bytes.mid(at, step));
    }

    MemoryLine* line_ = nullptr;
    QTemporaryDir dir_;
};

TEST_F(TransferInput, TheSendersTransferTakesWhatFollowsGo) {
    const QByteArray text = "@note\rGO!\r";
    const QByteArray wire = text + Zrinit();
    for (qsizetype first : {0, 3, 8, 9, 10, 12}) {
        for (qsizetype step : {1, 4, 100}) {
            SCOPED_TRACE(std::to_string(first) + "/" + std::to_string(step));
            SetUp();
            QFile file(dir_.path() + QStringLiteral("/A.BIN"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("hello") == 5);
            file.close();
            comLine().TransferInputAfterLine("GO!");
            deliverCut(wire, first, step);
            ReceiveInput();
            EXPECT_EQ(txtTerm, "@note\r\nGO!\r\n");
            line_->written.clear();
            ASSERT_TRUE(comLine().SetSendFilePath(dir_.path() + QStringLiteral("/A.BIN")));
            // The ZRINIT that came with "GO!" answers ZRQINIT in advance: the file header
            // goes at once.
            EXPECT_EQ(HeaderTypes(line_->written), (std::vector<int>{ZRQINIT, ZFILE}));
            comLine().AbortTransfer();
            TearDown();
        }
    }
}

TEST_F(TransferInput, TheReceiversTransferTakesTheFileHeaderSentBehindSize) {
    const QByteArray text = "UPLOAD/\rFile:F.BIN\rSize:1KB\r";
    const QByteArray wire = text + FileHeader();
    for (qsizetype first : {0, 20, 26, 27, 28, 30}) {
        for (qsizetype step : {1, 5, 100}) {
            SCOPED_TRACE(std::to_string(first) + "/" + std::to_string(step));
            SetUp();
            comLine().TransferInputAfterLine("Size:");
            deliverCut(wire, first, step);
            ReceiveInput();
            EXPECT_EQ(txtTerm, "UPLOAD/\r\nFile:F.BIN\r\nSize:1KB\r\n");
            line_->written.clear();
            ASSERT_TRUE(comLine().SetRecvFilePath(dir_.path() + QStringLiteral("/F.BIN")));
            // The file header was there before the receiver started: its ZRINIT, then the
            // answer to the header.
            EXPECT_EQ(HeaderTypes(line_->written), (std::vector<int>{ZRINIT, ZRPOS}));
            comLine().AbortTransfer();
            TearDown();
        }
    }
}

TEST_F(TransferInput, WithoutTheLineEverythingStaysText) {
    // A line that only begins like the awaited one, or holds it further on, is text with all
    // that follows it.
    comLine().TransferInputAfterLine("Size:");
    line_->deliver("Siz\rxSize:1KB\r@Size\rOFFLINE/\r");
    ReceiveInput();
    EXPECT_EQ(txtTerm, "Siz\r\nxSize:1KB\r\n@Size\r\nOFFLINE/\r\n");
}

}  // namespace
}  // namespace wp::testing
