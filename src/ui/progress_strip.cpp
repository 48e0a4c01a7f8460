#include "ui/progress_strip.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>

#include "transfer/call_progress.h"
#include "transfer/progress_text.h"
#include "ui/controls.h"
#include "ui/form_style.h"

namespace wp::ui {

namespace {
constexpr int kBarHeightTwips = 150;
constexpr int kTextHeightTwips = 210;
constexpr int kGapTwips = 60;
// The text is laid out for its longest usual form.
const char16_t kWidestText[] = u"100% 99,999KB/99,999KB 999.9KB/s 残り 99:59 ";
}  // namespace

ProgressStrip::ProgressStrip(QWidget* strip) {
    bar_ = new QProgressBar(strip);
    bar_->setObjectName(QStringLiteral("barProgress"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    text_ = MakeLabel(strip, "lblProgress", QString(), {0, 0, 1935, kTextHeightTwips}, 9.75, false,
                      QColor(128, 0, 0));
    bar_->hide();
    text_->hide();
}

void ProgressStrip::show(const CallFigures& call) {
    // After the call the last figures stay, as the elapsed time keeps its last text.
    if (!call.active) return;
    shown_ = true;
    bar_->setVisible(true);
    text_->setVisible(true);
    // Before the first file, nothing moves yet: an empty bar and no text.
    const bool anyFile = call.fileOpen || call.filesDone > 0;
    const int percent = anyFile ? call.file.percent() : 0;
    bar_->setValue(std::max(percent, 0));
    text_->setText(anyFile ? FileProgressText(call.file) : QString());
}

int ProgressStrip::layOut(int rowTop, int rowHeight, int left, int gapLeft, int gapRight,
                          int right) {
    if (!shown_) return 0;
    const int gap = Px(kGapTwips);
    const int textWidth =
        QFontMetrics(text_->font()).horizontalAdvance(QString::fromUtf16(kWidestText));
    const int barHeight = Px(kBarHeightTwips), textHeight = Px(kTextHeightTwips);
    const int room = gapRight - gapLeft - 2 * gap;
    if (room >= textWidth + Px(600)) {
        // In the row: the bar, then the text, centred on the row.
        const int barWidth = room - textWidth - gap;
        bar_->setGeometry(gapLeft + gap, rowTop + (rowHeight - barHeight) / 2, barWidth, barHeight);
        text_->setGeometry(gapLeft + 2 * gap + barWidth, rowTop + (rowHeight - textHeight) / 2,
                           textWidth, textHeight);
        return 0;
    }
    // A row of its own: the bar above the text.
    const int top = rowTop + rowHeight;
    bar_->setGeometry(left, top, std::max(0, right - left), barHeight);
    text_->setGeometry(left, top + barHeight + gap / 2, std::max(0, right - left), textHeight);
    return barHeight + gap / 2 + textHeight + gap;
}

QString TitleWithProgress(const QString& title, const CallFigures& call) {
    if (!call.active || call.files <= 0) return title;
    return title + QStringLiteral(" - ") + CallProgressText(call);
}

}  // namespace wp::ui
