// The progress texts and the whole call's figures.
#include <gtest/gtest.h>

#include "transfer/call_progress.h"
#include "transfer/progress_text.h"

namespace wp {
namespace {

zmodem::TransferFigures Running(qint64 bytes, qint64 size, qint64 rate, qint64 left) {
    zmodem::TransferFigures f;
    f.running = true;
    f.bytes = bytes;
    f.size = size;
    f.bytesPerSecond = rate;
    f.secondsLeft = left;
    return f;
}

TEST(ProgressText, FileText) {
    struct Case {
        zmodem::TransferFigures figures;
        const char* text;
    };
    zmodem::TransferFigures done;
    done.bytes = done.size = 770048;
    done.secondsLeft = 0;
    const Case cases[] = {
        {Running(325632, 770048, 3686, 121), "42% 318KB/752KB 3.6KB/s 残り 02:01"},
        {Running(325632, 770048, -1, -1), "42% 318KB/752KB"},                    // still measuring
        {Running(325632, 770048, 0, -1), "42% 318KB/752KB 0.0KB/s 残り --:--"},  // a stall
        {Running(1, -1, -1, -1), "1KB"},                                         // no header yet
        {Running(2048, -1, 512, -1), "2KB 0.5KB/s"},
        {Running(0, 12641280, 52428800, 1), "0% 0KB/12,345KB 51,200KB/s 残り 00:01"},
        {Running(10, 20000000, 1024, 19522), "0% 1KB/19,532KB 1.0KB/s 残り 5:25:22"},
        {Running(0, 0, -1, -1), "0% 0KB/0KB"},
        {done, "100% 752KB/752KB"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileProgressText(c.figures).toStdString(), c.text);
}

TEST(ProgressText, RateAndTime) {
    EXPECT_EQ(RateText(102297).toStdString(), "99.9KB/s");
    EXPECT_EQ(RateText(102400).toStdString(), "100KB/s");
    EXPECT_EQ(TimeLeftText(3599).toStdString(), "59:59");
    EXPECT_EQ(TimeLeftText(3600).toStdString(), "1:00:00");
}

// The sender knows the exact total; the receiver estimates the files still to come from the
// announced kilobytes and takes each file's exact size from its header.
TEST(CallProgress, SenderAndReceiverTotals) {
    CallProgress call;
    call.begin(true);
    call.announce(2, 3 + 1234, 3000 + 1263616);
    const CallFigures start = call.figures({});
    EXPECT_EQ(start.percent(), 0);
    EXPECT_EQ(start.filesDone, 0);
    EXPECT_EQ(start.files, 2);
    EXPECT_EQ(start.total, 3000 + 1263616);
    call.beginFile(QStringLiteral("A.TXT"), 3);
    call.fileDone(3000);
    call.beginFile(QStringLiteral("B.DOC"), 1234);
    CallFigures f = call.figures(Running(631808, 1263616, 3000, 210));
    EXPECT_EQ(f.bytes, 3000 + 631808);
    EXPECT_EQ(f.total, 3000 + 1263616);
    EXPECT_EQ(f.percent(), 50);
    EXPECT_EQ(f.filesDone, 1);
    call.fileDone(1263616);
    f = call.figures({});
    EXPECT_EQ(f.percent(), 100);
    EXPECT_EQ(f.filesDone, 2);

    call.begin(false);
    EXPECT_EQ(call.figures({}).percent(), -1);  // nothing announced yet
    call.announce(2, 1237, -1);
    EXPECT_EQ(call.figures({}).total, 1237 * 1024);
    call.beginFile(QStringLiteral("A.TXT"), 3);
    EXPECT_EQ(call.figures(Running(0, -1, -1, -1)).total, 1237 * 1024);  // header not yet in
    EXPECT_EQ(call.figures(Running(0, 3000, -1, -1)).total, 3000 + 1234 * 1024);
    call.fileDone(3000);
    call.beginFile(QStringLiteral("B.DOC"), 1234);
    f = call.figures(Running(1000, 1263000, -1, -1));
    EXPECT_EQ(f.total, 3000 + 1263000);
    EXPECT_EQ(f.bytes, 4000);
    // A peer whose files outgrow its announcement never shows more than 100 %.
    f = call.figures(Running(2000000, 1263000, -1, -1));
    EXPECT_EQ(f.total, f.bytes);
    EXPECT_EQ(f.percent(), 100);
}

}  // namespace
}  // namespace wp
