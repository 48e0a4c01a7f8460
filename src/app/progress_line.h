// The progress of a call without a window, on standard error beside the message lines (which
// stay as they are). On a terminal: one line that rewrites itself (CR, no LF) with the same
// figures as the communication window, erased before any message line is printed and at the
// end of the call. Elsewhere, only when asked for: one plain line per 10 % of each file.
#pragma once

#include <QByteArray>
#include <cstdio>

#include "core/message.h"

namespace wp {

struct CallFigures;

class ProgressLine {
  public:
    enum class Mode { Off, Terminal, Plain };
    // Terminal on a terminal, else Plain when asked for, else Off.
    static Mode ChooseMode(bool onTerminal, bool asked);

    explicit ProgressLine(Mode mode, std::FILE* out = stderr) : mode_(mode), out_(out) {}
    void update(const CallFigures& call);
    // Erases the rewriting line, if one stands, so that the next text starts a clean line.
    void clear();

    // "[2/3] B.DOC 42% 318KB/752KB 3.6KB/s 残り 02:01": the file's number of the announced
    // files, its name and the figures of the communication window's status text.
    static QByteArray Text(const CallFigures& call);

  private:
    void write(const QByteArray& bytes);

    Mode mode_;
    std::FILE* out_;
    bool standing_ = false;  // a rewriting line is on the terminal
    int fileIndex_ = -1;     // Plain: the file the tenths belong to
    int tenths_ = 0;         // Plain: the last tenth printed for it
};

// Erases the progress line before each message box's text is printed.
class ProgressClearingSink : public MessageSink {
  public:
    ProgressClearingSink(ProgressLine* line, MessageSink* next) : line_(line), next_(next) {}
    MsgAnswer show(const MessageRequest& request) override {
        line_->clear();
        return next_->show(request);
    }
    MessageSink* next() const { return next_; }

  private:
    ProgressLine* line_;
    MessageSink* next_;
};

}  // namespace wp
