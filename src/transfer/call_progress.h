// The whole call's progress: how many of the announced files are through and how much of the
// announced size, the running file included. The conversation tells it what it announces and
// when a file begins and ends; the running file's figures come from the serial component.
//
// The sender knows every file's exact size; the receiver knows the announced kilobytes, and
// each file's exact size once its ZMODEM header has come (and keeps it once the file is in).
#pragma once

#include <QString>

#include "zmodem/transfer_progress.h"

namespace wp {

struct CallFigures {
    bool active = false;  // a conversation runs
    bool sending = false;
    int files = 0;  // announced
    int filesDone = 0;
    qint64 bytes = 0;              // the files done and what of the running file is done
    qint64 total = -1;             // -1 before the announcement
    bool fileOpen = false;         // a file's transfer was started and has not ended yet
    QString fileName;              // the running file, or the last one
    zmodem::TransferFigures file;  // the running file, or the last one
    int percent() const;           // 0..100 of total; -1 before the announcement
};

class CallProgress {
  public:
    void begin(bool sending);
    // exactBytes -1 when only the kilobytes are known.
    void announce(int files, qint64 kilobytes, qint64 exactBytes);
    void beginFile(const QString& name, qint64 kilobytes);
    void fileDone(qint64 bytes);  // the file's exact size
    void end();
    CallFigures figures(const zmodem::TransferFigures& file) const;

  private:
    bool active_ = false, sending_ = false, fileOpen_ = false;
    int files_ = 0, filesDone_ = 0;
    qint64 announcedKB_ = -1, exactTotal_ = -1;
    qint64 doneBytes_ = 0, doneKB_ = 0, fileKB_ = 0;
    QString fileName_;
    zmodem::TransferFigures lastFile_;  // the figures of the file that ended last
};

CallProgress& CurrentCall();
// The current call with the running file's figures from the serial component.
CallFigures CurrentProgress();
// Tells the user interface that the progress moved: at most every kReportMs, or at once
// when forced (a call or a file began or ended).
inline constexpr qint64 kReportMs = 250;
void ReportProgress(bool force = false);

// The call's progress from its construction to the end of the scope, whichever way the
// conversation ends.
class CallProgressScope {
  public:
    explicit CallProgressScope(bool sending);
    ~CallProgressScope();
    CallProgressScope(const CallProgressScope&) = delete;
    CallProgressScope& operator=(const CallProgressScope&) = delete;
    void announce(int files, qint64 kilobytes, qint64 exactBytes = -1);
    void beginFile(const QString& name, qint64 kilobytes);
    void fileDone();  // takes the file's size from the serial component
};

}  // namespace wp
