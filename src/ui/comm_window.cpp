#include "ui/comm_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>

#include "core/cp932.h"
#include "core/globals.h"
#include "core/message.h"
#include "core/wait_clock.h"
#include "line/modem_control.h"
#include "ui/controls.h"
#include "ui/form_style.h"
#include "ui/help.h"
#include "ui/logo.h"
#include "ui/progress_strip.h"

namespace wp::ui {

namespace {

constexpr int kTimerIntervalMs = 5000;
constexpr int kDesignWidthTwips = 3615;  // client area
constexpr int kDesignHeightTwips = 3810;
// What the message box keeps at the smallest: a few lines of messages.
constexpr int kMinMessagesTwips = 1200;
const QColor kGrey(224, 224, 224);

QPlainTextEdit* MakeTextArea(QWidget* parent, const char* name, Twips4 at, const QColor& base) {
    auto* box = new QPlainTextEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    PlaceTwips(box, at.left, at.top, at.width, at.height);
    box->setFont(FixedSysFont(13.5));
    box->setReadOnly(true);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Text, Qt::black);
    box->setPalette(palette);
    return box;
}

// Message text as the box shows it: one line break per CR LF.
QString Displayed(const QByteArray& bytes) {
    QString text = FromCp932(bytes);
    // A CR is dropped wherever it stands, so text cut between CR and LF still joins correctly:
    // "A\r" followed by "\nB" shows one line break.
    text.remove(QLatin1Char('\r'));
    return text;
}

}  // namespace

CommWindow::CommWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Comm"));
    setWindowTitle(QStringLiteral("通信メッセージ"));
    setWindowIcon(AppIcon());
    SetBackground(this, kGrey);
    SetClientTwips(this, kDesignWidthTwips, kDesignHeightTwips);
    SetHelpTopic(this, kTopicLine);

    txtMes_ = MakeTextArea(this, "txtMes", {0, 0, 2535, 3135}, QColor(192, 255, 192));
    txtTerm_ = MakeTextArea(this, "txtTerm", {2520, 0, 1095, 3135}, QColor(192, 255, 255));
    picture1_ = new QWidget(this);
    picture1_->setObjectName(QStringLiteral("Picture1"));
    PlaceTwips(picture1_, 0, 3120, 3615, 615);
    SetBackground(picture1_, kGrey);
    label2_ = MakeLabel(picture1_, "Label2", QStringLiteral("(経過時間 00:00:00)"),
                        {120, 210, 1935, 195}, 9.75, false, QColor(128, 0, 0));
    label3_ = MakeLabel(picture1_, "Label3", QStringLiteral("***"), {2160, 180, 405, 270}, 13.5);
    command1_ =
        MakeButton(picture1_, "Command1", QStringLiteral("切断"), {2640, 120, 855, 375}, 13.5);
    command1_->setEnabled(false);
    stripRowHeight_ = picture1_->height();
    progress_ = std::make_unique<ProgressStrip>(picture1_);
    txtTerm_->hide();
    setTabOrder(txtMes_, command1_);
    // No narrower than designed, where 切断 would cover the indicator and the elapsed time,
    // and tall enough for a few lines of messages above the strip with the progress below it.
    const int minWidth =
        std::max(Px(kDesignWidthTwips), label2_->x() + progress_->narrowestRow() + Px(120));
    const int ownRow = minWidth - Px(120) - label2_->x();
    setMinimumSize(minWidth,
                   stripRowHeight_ + progress_->ownRowHeight(ownRow) + Px(kMinMessagesTwips));

    timer1_.setInterval(kTimerIntervalMs);
    connect(&timer1_, &QTimer::timeout, this, &CommWindow::TimerTick);
    connect(command1_, &QPushButton::clicked, this, [] { HangUp(); });
}

// Defined here because the header only declares ProgressStrip, and unique_ptr needs the complete
// type to delete it.
CommWindow::~CommWindow() = default;

void CommWindow::PlaceBeside(QWidget* main) {
    const QScreen* screen =
        main && main->screen() ? main->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    if (!main) {
        CenterForm(this);
        return;
    }
    // Before its first showing this window has no frame yet (its frame geometry is its client
    // area): the window manager will give it the one it gave the main window.
    const QRect mainFrame = main->frameGeometry();
    const int frameWidth = mainFrame.width() - main->width();
    const int ownWidth = width() + frameWidth;
    if (mainFrame.width() > area.width() - ownWidth) {
        CenterForm(this);
        return;
    }
    const int left = area.x() + (area.width() - mainFrame.width() - ownWidth) / 2;
    main->move(left + ownWidth, mainFrame.y());
    // The main window's top and height: the same frame around the same client height.
    move(left, mainFrame.y());
    resize(width(), std::max(minimumHeight(), main->height()));
}

void CommWindow::setDisconnectEnabled(bool enabled) {
    command1_->setEnabled(enabled);
}

void CommWindow::setTimerEnabled(bool enabled) {
    if (enabled) {
        timer1_.start();
    } else {
        timer1_.stop();
    }
}

void CommWindow::TimerTick() {
    // Worked out afresh from the connection's start rather than counted up, so late ticks add no
    // error.
    setElapsedText(ElapsedCaption(NowMs() - connectTime));
}

void CommWindow::setElapsedText(const QString& text) {
    label2_->setText(text);
}

void CommWindow::setIndicator(const QString& caption, bool enabled) {
    label3_->setText(caption);
    label3_->setEnabled(enabled);
}

void CommWindow::messagesChanged(const QByteArray& allText, const QByteArray& appended) {
    // Recognised by size alone: with 100 bytes shown and 20 appended, a total of 120 means a pure
    // addition, and anything else rebuilds the box. The caller's text must therefore be the shown
    // text followed by the addition, and the addition must hold whole characters, as it is decoded
    // by itself.
    const bool onlyAppended =
        !appended.isEmpty() && allText.size() == shownBytes_ + appended.size();
    if (onlyAppended) {
        // textCursor() returns a copy. Moving it to the end keeps the insertion clear of wherever
        // the user has clicked or selected, and setTextCursor then makes it the box's cursor.
        QTextCursor end = txtMes_->textCursor();
        end.movePosition(QTextCursor::End);
        end.insertText(Displayed(appended));
        txtMes_->setTextCursor(end);
    } else {
        txtMes_->setPlainText(Displayed(allText));
        txtMes_->moveCursor(QTextCursor::End);
    }
    // Counted in CP932 bytes, as the callers' text is, and not in displayed characters, which lack
    // the CRs.
    shownBytes_ = allText.size();
    txtMes_->verticalScrollBar()->setValue(txtMes_->verticalScrollBar()->maximum());
}

void CommWindow::focusMessages() {
    txtMes_->setFocus();
}

void CommWindow::showProgress(const CallFigures& call) {
    const bool wasShown = progress_->shown();
    progress_->show(call);
    // The strip's height depends on whether the progress is visible, so the layout is redone only
    // when that changes and not for every new figure.
    if (progress_->shown() != wasShown) layOutControls(width(), height());
}

void CommWindow::clearProgress() {
    if (!progress_->shown()) return;
    progress_->clear();
    layOutControls(width(), height());
}

// cppcheck-suppress unusedFunction ; Qt calls it when the window is to close
void CommWindow::closeEvent(QCloseEvent* event) {
    if (connected == 1) {
        ShowMessage(QStringLiteral("切断してから閉じて下さい"));
        // Ignoring the event keeps the window open; the user has to disconnect first.
        event->ignore();
        return;
    }
    event->accept();
}

void CommWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutControls(event->size().width(), event->size().height());
}

void CommWindow::layOutControls(int width, int height) {
    // The button moves first because its new position is passed to the progress layout below. The
    // margin of 120 twips is that of the designed place: 3615 - 2640 - 855.
    command1_->move(qMax(0, width - command1_->width() - Px(120)), command1_->y());
    // QRect::right() is the last pixel inside, so one is added to get the edge: x 10 and width 20
    // give 29, and the edge is 30.
    const int extra =
        progress_->layOut(0, stripRowHeight_, label2_->x(), label3_->geometry().right() + 1,
                          command1_->x(), command1_->geometry().right() + 1);
    const int stripHeight = stripRowHeight_ + extra;
    // In a window 400 high, a strip of 61 starts at 339 and the message box gets 338, leaving one
    // pixel between them. The lower limits of 0 matter when the window is shorter than the strip.
    picture1_->setGeometry(0, qMax(0, height - stripHeight), width, stripHeight);
    txtMes_->setGeometry(0, 0, width, qMax(0, picture1_->y() - 1));
    txtTerm_->hide();
}

}  // namespace wp::ui
