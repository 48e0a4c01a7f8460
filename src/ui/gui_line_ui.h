// The line layer's view in the windowed program: the communication window and the call
// progress dialog, created when the line first needs them.
#pragma once

#include <QPointer>
#include <QWidget>

#include "line/line_ui.h"
#include "ui/comm_window.h"
#include "ui/wait_dial.h"

namespace wp {
struct CallFigures;
}

namespace wp::ui {

class GuiLineUi : public LineUi {
  public:
    // `mainWindow` is the window the communication window stands beside.
    explicit GuiLineUi(QWidget* mainWindow);
    ~GuiLineUi() override;

    void showComm() override;
    void minimizeComm() override;
    void setDisconnectEnabled(bool enabled) override;
    void setTimerEnabled(bool enabled) override;
    void setElapsedText(const QString& text) override;
    void setIndicator(const QString& caption, bool enabled) override;
    void messagesChanged(const QByteArray& allText, const QByteArray& appended) override;
    void focusMessages() override;

    void showWaitDial(const QString& caption, const QString& text) override;
    void unloadWaitDial() override;

    void setBusyCursor(bool busy) override;
    void transferProgress() override;
    // The call's figures in the communication window and the main window's title.
    void showProgress(const CallFigures& call);

    CommWindow* comm();  // created (not shown) on first use
    WaitDial* waitDial() const { return waitDial_.data(); }

  private:
    QPointer<QWidget> mainWindow_;
    QPointer<CommWindow> comm_;
    QPointer<WaitDial> waitDial_;
    bool placed_ = false;
    bool busy_ = false;
    QString mainTitle_;  // the main window's own title, kept while a call shows its share
};

}  // namespace wp::ui
