/*
 * Adds up one call's progress from the files already finished and the live figures of the running
 * one. CallProgressScope resets a single shared CallProgress, passes each announcement, file start
 * and file end to it, and forces a notice to the user interface every time. CurrentProgress then
 * joins those sums with the serial component's figures, so beginFile must come before fileDone for
 * a file to count.
 */
#include "transfer/call_progress.h"

#include <algorithm>

#include "core/wait_clock.h"
#include "line/line_ui.h"
#include "line/serial_comm.h"

namespace wp {

int CallFigures::percent() const {
    if (total < 0) return -1;
    // A zero total always lands here, which keeps the division below from dividing by zero; it
    // reads 0 until the announced files are done, then 100.
    if (bytes >= total) return total > 0 || filesDone >= files ? 100 : 0;
    return int(bytes * 100 / total);
}

void CallProgress::begin(bool sending) {
    *this = CallProgress();
    active_ = true;
    sending_ = sending;
}

void CallProgress::announce(int files, qint64 kilobytes, qint64 exactBytes) {
    files_ = files;
    announcedKB_ = kilobytes;
    exactTotal_ = exactBytes;
}

void CallProgress::beginFile(const QString& name, qint64 kilobytes) {
    fileOpen_ = true;
    fileName_ = name;
    fileKB_ = kilobytes;
    lastFile_ = {};
}

void CallProgress::fileDone(qint64 bytes) {
    // A second call for the same file adds nothing.
    if (!fileOpen_) return;
    fileOpen_ = false;
    doneBytes_ += bytes;
    doneKB_ += fileKB_;
    ++filesDone_;
    lastFile_ = {};
    lastFile_.bytes = lastFile_.size = bytes;
    lastFile_.secondsLeft = 0;
}

void CallProgress::end() {
    active_ = false;
}

CallFigures CallProgress::figures(const zmodem::TransferFigures& file) const {
    CallFigures c;
    c.active = active_;
    c.sending = sending_;
    c.files = files_;
    c.filesDone = filesDone_;
    c.fileOpen = fileOpen_;
    c.fileName = fileName_;
    c.file = fileOpen_ ? file : lastFile_;
    c.bytes = doneBytes_ + (fileOpen_ ? file.bytes : 0);
    if (exactTotal_ >= 0) {
        c.total = exactTotal_;
    } else if (announcedKB_ >= 0) {
        // What is known exactly, and the announced kilobytes of the files still to come.
        qint64 known = doneBytes_, knownKB = doneKB_;
        // Announced 10 KB, 2500 bytes done for a file announced as 3 KB, and a 4 KB file running
        // without an exact size: known is 2500 + 4096 = 6596, knownKB is 7, and the total is 6596
        // + 3 * 1024 = 9668.
        if (fileOpen_) {
            known += file.size >= 0 ? file.size : fileKB_ * 1024;
            knownKB += fileKB_;
        }
        c.total = known + std::max<qint64>(0, announcedKB_ - knownKB) * 1024;
    }
    // Keeps the bytes done from exceeding the total when files turn out larger than announced.
    if (c.total >= 0) c.total = std::max(c.total, c.bytes);
    return c;
}

CallProgress& CurrentCall() {
    static CallProgress call;
    return call;
}

CallFigures CurrentProgress() {
    return CurrentCall().figures(comLine().TransferProgress());
}

void ReportProgress(bool force) {
    // Starts one interval back so that a first call at clock zero still reports.
    static qint64 lastMs = -kReportMs;
    const qint64 now = NowMs();
    if (!force && now - lastMs < kReportMs) return;
    lastMs = now;
    Ui().transferProgress();
}

CallProgressScope::CallProgressScope(bool sending) {
    CurrentCall().begin(sending);
    ReportProgress(true);
}

CallProgressScope::~CallProgressScope() {
    CurrentCall().end();
    ReportProgress(true);
}

void CallProgressScope::announce(int files, qint64 kilobytes, qint64 exactBytes) {
    CurrentCall().announce(files, kilobytes, exactBytes);
    ReportProgress(true);
}

void CallProgressScope::beginFile(const QString& name, qint64 kilobytes) {
    CurrentCall().beginFile(name, kilobytes);
    ReportProgress(true);
}

void CallProgressScope::fileDone() {
    CurrentCall().fileDone(comLine().TransferProgress().bytes);
    ReportProgress(true);
}

}  // namespace wp
