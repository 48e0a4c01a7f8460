#include "ui/progress_strip.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>

#include "transfer/call_progress.h"
#include "transfer/progress_text.h"
#include "ui/controls.h"
#include "ui/form_style.h"

namespace wp::ui {

namespace {
constexpr int kBarHeightTwips = 150;
constexpr int kLineHeightTwips = 210;
constexpr int kGapTwips = 60;
constexpr int kNarrowestBarTwips = 600;  // a bar beside the text in the strip's own row
// The widest figures the text is laid out for: files of gigabytes, a fast line, hours left.
const char16_t kWidestAmount[] = u"100% 9,999,999KB/9,999,999KB";
const char16_t kWidestPace[] = u"9,999KB/s 残り 99:59:59";

int TextWidth(const QLabel* label, const QString& text) {
    return QFontMetrics(label->font()).horizontalAdvance(text);
}

int WidestOneLine(const QLabel* label) {
    return TextWidth(label, QString::fromUtf16(kWidestAmount) + QLatin1Char(' ') +
                                QString::fromUtf16(kWidestPace));
}

int TextHeight(const QLabel* label, int lines) {
    const QString sample = lines > 1 ? QStringLiteral("0\n0") : QStringLiteral("0");
    const int needed = QFontMetrics(label->font())
                           .boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft, sample)
                           .height();
    return std::max(needed, lines * Px(kLineHeightTwips));
}
}  // namespace

ProgressParts FileProgressParts(const zmodem::TransferFigures& file) {
    // The rate and the time left are given only while the file moves: the same figures at
    // rest give the first part alone, and the rest of the whole text is the second.
    zmodem::TransferFigures atRest = file;
    atRest.running = false;
    const QString amount = FileProgressText(atRest);
    const QString whole = FileProgressText(file);
    if (!whole.startsWith(amount)) return {whole, QString()};
    return {amount, whole.mid(amount.size()).trimmed()};
}

ProgressStrip::ProgressStrip(QWidget* strip) {
    bar_ = new QProgressBar(strip);
    bar_->setObjectName(QStringLiteral("barProgress"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    text_ = MakeLabel(strip, "lblProgress", QString(), {0, 0, 1935, kLineHeightTwips}, 9.75, false,
                      QColor(128, 0, 0));
    text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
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
    const ProgressParts parts = anyFile ? FileProgressParts(call.file) : ProgressParts{};
    amount_ = parts.amount;
    pace_ = parts.pace;
    showText();
}

void ProgressStrip::clear() {
    shown_ = false;
    amount_.clear();
    pace_.clear();
    bar_->setValue(0);
    text_->clear();
    bar_->hide();
    text_->hide();
}

void ProgressStrip::showText() {
    if (pace_.isEmpty()) {
        text_->setText(amount_);
    } else {
        text_->setText(amount_ + (twoLines_ ? QLatin1Char('\n') : QLatin1Char(' ')) + pace_);
    }
}

int ProgressStrip::lines(int width) const {
    return WidestOneLine(text_) <= width ? 1 : 2;
}

int ProgressStrip::narrowestRow() const {
    return std::max(TextWidth(text_, QString::fromUtf16(kWidestAmount)),
                    TextWidth(text_, QString::fromUtf16(kWidestPace)));
}

int ProgressStrip::ownRowHeight(int width) const {
    const int gap = Px(kGapTwips);
    return Px(kBarHeightTwips) + gap / 2 + TextHeight(text_, lines(width)) + gap;
}

int ProgressStrip::layOut(int rowTop, int rowHeight, int left, int gapLeft, int gapRight,
                          int right) {
    if (!shown_) return 0;
    const int gap = Px(kGapTwips);
    const int textWidth = WidestOneLine(text_);
    const int barHeight = Px(kBarHeightTwips);
    const int room = gapRight - gapLeft - 2 * gap;
    if (room >= textWidth + gap + Px(kNarrowestBarTwips)) {
        // In the row: the bar, then the text on one line, centred on the row.
        twoLines_ = false;
        showText();
        const int textHeight = TextHeight(text_, 1);
        const int barWidth = room - textWidth - gap;
        bar_->setGeometry(gapLeft + gap, rowTop + (rowHeight - barHeight) / 2, barWidth, barHeight);
        text_->setGeometry(gapLeft + 2 * gap + barWidth, rowTop + (rowHeight - textHeight) / 2,
                           textWidth, textHeight);
        return 0;
    }
    // A row of its own: the bar above the text.
    const int width = std::max(0, right - left);
    twoLines_ = lines(width) > 1;
    showText();
    const int top = rowTop + rowHeight;
    bar_->setGeometry(left, top, width, barHeight);
    text_->setGeometry(left, top + barHeight + gap / 2, width,
                       TextHeight(text_, twoLines_ ? 2 : 1));
    return ownRowHeight(width);
}

QString TitleWithProgress(const QString& title, const CallFigures& call) {
    if (!call.active || call.files <= 0) return title;
    // Short enough for the title bar of the main window at its designed width (with the bytes
    // it was cut); the bytes are in the communication window beside it.
    QString share = QStringLiteral("%1/%2ファイル").arg(call.filesDone).arg(call.files);
    if (call.percent() >= 0) share = QStringLiteral("%1% ").arg(call.percent()) + share;
    return title + QStringLiteral(" - ") + share;
}

}  // namespace wp::ui
