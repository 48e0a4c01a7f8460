// The progress of the running file in the communication window's bottom strip: a bar and a
// short status text ("42% 5,185KB/12,345KB 20.9KB/s 残り 05:42"). They appear when a call
// begins to move files (empty until its first file moves); a file that ended keeps its last
// figures until the next one starts, and after the call the last figures stay, as the elapsed
// time keeps its last text, until the next call starts. Before the first call the strip looks
// as it always did.
//
// Where the strip's row leaves room for them (a widened window), the bar and the text stand in
// that row. Otherwise they take a row of their own below it: the bar, then the text, on two
// lines where one line cannot hold it ("42% 5,185KB/12,345KB" above "20.9KB/s 残り 05:42").
// Which form is taken depends only on the width, measured for the widest figures a transfer
// shows, so the layout does not jump while the figures grow.
#pragma once

#include <QString>

class QLabel;
class QProgressBar;
class QWidget;

namespace wp {
struct CallFigures;
namespace zmodem {
struct TransferFigures;
}
}  // namespace wp

namespace wp::ui {

class ProgressStrip {
  public:
    // The bar ("barProgress") and the text ("lblProgress") become children of `strip`.
    explicit ProgressStrip(QWidget* strip);
    // It steers two widgets that `strip` owns: a copy would steer the same two.
    ProgressStrip(const ProgressStrip&) = delete;
    ProgressStrip& operator=(const ProgressStrip&) = delete;

    void show(const CallFigures& call);
    // Hides the bar and the text (a new call starts: the last call's figures are no news).
    void clear();
    bool shown() const { return shown_; }

    // Places the bar and the text. They go side by side into the gap from `gapLeft` to
    // `gapRight` of the strip's row (`rowTop`, `rowHeight`) when the text fits there; else
    // into a row of their own under it, from `left` to `right`. Returns the height the strip
    // needs beyond its row: 0, or that row's height. Nothing shown: nothing placed, 0.
    int layOut(int rowTop, int rowHeight, int left, int gapLeft, int gapRight, int right);
    // The height of the row of their own for that width.
    int ownRowHeight(int width) const;
    // The narrowest row of their own that holds the text on two lines.
    int narrowestRow() const;

  private:
    int lines(int width) const;  // the text's lines in a row of their own that wide
    void showText();

    QProgressBar* bar_ = nullptr;
    QLabel* text_ = nullptr;
    QString amount_, pace_;  // the text's two parts
    bool twoLines_ = false;
    bool shown_ = false;
};

// The running file's progress text in two parts: how much ("42% 5,185KB/12,345KB") and how
// fast ("20.9KB/s 残り 05:42", empty while not known). Joined with a blank they make
// FileProgressText.
struct ProgressParts {
    QString amount, pace;
};
ProgressParts FileProgressParts(const zmodem::TransferFigures& file);

// The main window's title while a call runs: its own title, the call's share of the bytes
// and the files done ("WirePost - 47% 4/5ファイル").
QString TitleWithProgress(const QString& title, const CallFigures& call);

}  // namespace wp::ui
