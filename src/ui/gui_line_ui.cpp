/*
 * Passes what the line layer reports on to a communication window and a wait dialog, and keeps the
 * busy cursor and the main window's title in step with it. The setters reach the communication
 * window through comm(), which creates it hidden, so they may come before showComm. Both windows
 * are held by QPointer: one deleted elsewhere reads as null and is made again at its next use.
 */
#include "ui/gui_line_ui.h"

#include <QApplication>

#include "transfer/call_progress.h"
#include "ui/comm_window.h"
#include "ui/form_style.h"
#include "ui/progress_strip.h"
#include "ui/wait_dial.h"

namespace wp::ui {

GuiLineUi::GuiLineUi(QWidget* mainWindow) : mainWindow_(mainWindow) {}

GuiLineUi::~GuiLineUi() {
    if (busy_) QApplication::restoreOverrideCursor();
    delete waitDial_;
    // A window that has a parent is left for that parent to delete.
    if (comm_ && !comm_->parent()) delete comm_;
}

CommWindow* GuiLineUi::comm() {
    if (!comm_) comm_ = new CommWindow(mainWindow_);
    return comm_;
}

void GuiLineUi::showComm() {
    CommWindow* window = comm();
    // Connect shows the window as each call starts: the last call's figures would look live.
    window->clearProgress();
    // Its first showing places it beside the main window; later it keeps where the user put it.
    if (!placed_) {
        window->PlaceBeside(mainWindow_);
        placed_ = true;
    }
    window->showNormal();
    window->raise();
}

void GuiLineUi::minimizeComm() {
    // Tests comm_ rather than calling comm(), so minimizing never creates the window.
    if (comm_ && comm_->isVisible()) comm_->showMinimized();
}

void GuiLineUi::setDisconnectEnabled(bool enabled) {
    comm()->setDisconnectEnabled(enabled);
}
void GuiLineUi::setTimerEnabled(bool enabled) {
    comm()->setTimerEnabled(enabled);
}
void GuiLineUi::setElapsedText(const QString& text) {
    comm()->setElapsedText(text);
}
void GuiLineUi::setIndicator(const QString& caption, bool enabled) {
    comm()->setIndicator(caption, enabled);
}
void GuiLineUi::messagesChanged(const QByteArray& allText, const QByteArray& appended) {
    comm()->messagesChanged(allText, appended);
}
void GuiLineUi::focusMessages() {
    comm()->focusMessages();
}

void GuiLineUi::showWaitDial(const QString& caption, const QString& text) {
    if (!waitDial_) waitDial_ = new WaitDial(mainWindow_);
    waitDial_->setWindowTitle(caption);
    waitDial_->setText(text);
    CenterForm(waitDial_);
    waitDial_->show();
}

void GuiLineUi::unloadWaitDial() {
    if (waitDial_) {
        waitDial_->hide();
        // Deletion waits for the event loop, so a handler of the dialog itself may lead here; the
        // pointer is cleared at once, and a new call gets a fresh dialog.
        waitDial_->deleteLater();
    }
    waitDial_ = nullptr;
}

void GuiLineUi::setBusyCursor(bool busy) {
    // Qt stacks override cursors, so two pushes and one restore would leave the wait cursor
    // showing.
    if (busy == busy_) return;
    busy_ = busy;
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void GuiLineUi::transferProgress() {
    showProgress(CurrentProgress());
}

void GuiLineUi::showProgress(const CallFigures& call) {
    comm()->showProgress(call);
    if (!mainWindow_) return;
    // Taken once only: later the window's title already carries a call's progress, which must not
    // become part of the base title.
    if (mainTitle_.isEmpty()) mainTitle_ = mainWindow_->windowTitle();
    mainWindow_->setWindowTitle(TitleWithProgress(mainTitle_, call));
}

}  // namespace wp::ui
