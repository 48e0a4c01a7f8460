// The progress of the running file in the communication window's bottom strip: a bar and one
// short status text ("42% 318KB/752KB 3.6KB/s 残り 02:01"). They appear when a call begins
// (empty until its first file moves); a file that ended keeps its last figures until the next
// one starts, and after the call the last figures stay, as the elapsed time keeps its last
// text. Before the first call the strip looks as it always did.
#pragma once

#include <QString>

class QLabel;
class QProgressBar;
class QWidget;

namespace wp {
struct CallFigures;
}

namespace wp::ui {

class ProgressStrip {
  public:
    // The bar ("barProgress") and the text ("lblProgress") become children of `strip`.
    explicit ProgressStrip(QWidget* strip);

    void show(const CallFigures& call);
    bool shown() const { return shown_; }

    // Places the bar and the text. They go side by side into the gap from `gapLeft` to
    // `gapRight` of the strip's row (`rowTop`, `rowHeight`) when the text fits there; else
    // into a row of their own under it, from `left` to `right`. Returns the height the strip
    // needs beyond its row: 0, or that row's height. Nothing shown: nothing placed, 0.
    int layOut(int rowTop, int rowHeight, int left, int gapLeft, int gapRight, int right);

  private:
    QProgressBar* bar_ = nullptr;
    QLabel* text_ = nullptr;
    bool shown_ = false;
};

// The main window's title while a call runs: its own title and the call's share.
QString TitleWithProgress(const QString& title, const CallFigures& call);

}  // namespace wp::ui
