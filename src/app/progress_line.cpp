/*
 * Formats the figures of a call and decides when they are written. Terminal mode redraws on each
 * update and notes in standing_ that a line is there to erase, Plain mode writes only when a file
 * reaches a new tenth, and Off writes nothing.
 */
#include "app/progress_line.h"

#include "transfer/call_progress.h"
#include "transfer/progress_text.h"

namespace wp {

ProgressLine::Mode ProgressLine::ChooseMode(bool onTerminal, bool asked) {
    if (onTerminal) return Mode::Terminal;
    return asked ? Mode::Plain : Mode::Off;
}

QByteArray ProgressLine::Text(const CallFigures& call) {
    const int number = call.fileOpen ? call.filesDone + 1 : call.filesDone;
    return QStringLiteral("[%1/%2] %3 %4")
        .arg(number)
        .arg(call.files)
        .arg(call.fileName, FileProgressText(call.file))
        .toUtf8();
}

void ProgressLine::update(const CallFigures& call) {
    const bool anyFile = call.active && (call.fileOpen || call.filesDone > 0);
    if (mode_ == Mode::Terminal) {
        if (!anyFile) return clear();
        // Back to the line's start, the new text, the rest of the old one erased.
        write("\r" + Text(call) + "\x1b[K");
        standing_ = true;
        return;
    }
    if (mode_ != Mode::Plain || !anyFile) return;
    // Names the same file while it is open and just after it is done, so closing it does not reset
    // the tenths and repeat its last line.
    const int index = call.fileOpen ? call.filesDone : call.filesDone - 1;
    if (index != fileIndex_) {
        fileIndex_ = index;
        tenths_ = 0;
    }
    const int tenths = call.file.percent() / 10;
    // A jump from 18 to 42 percent prints one line, and below 10 none appears.
    if (tenths <= tenths_) return;
    tenths_ = tenths;
    write(Text(call) + "\n");
}

void ProgressLine::clear() {
    if (!standing_) return;
    standing_ = false;
    write("\r\x1b[K");
}

void ProgressLine::write(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out_);
    std::fflush(out_);
}

}  // namespace wp
