// How the line layer shows what it does. The windowed program implements this with the
// communication window and the call progress dialog; the headless mode writes to standard
// error; tests record. Every call has a do-nothing default.
#pragma once

#include <QByteArray>
#include <QString>

namespace wp {

class LineUi {
public:
    virtual ~LineUi() = default;

    // Communication window.
    virtual void showComm() {}      // show it in its normal state
    virtual void minimizeComm() {}  // minimise it
    virtual void setDisconnectEnabled(bool /*enabled*/) {}
    // The 5 s elapsed-time timer: while enabled, the window sets its label to
    // ElapsedCaption(NowMs() - connectTime) on every tick.
    virtual void setTimerEnabled(bool /*enabled*/) {}
    virtual void setElapsedText(const QString& /*text*/) {}  // the elapsed-time label
    // The event label: its caption and whether it is drawn enabled (normal) or greyed.
    virtual void setIndicator(const QString& /*caption*/, bool /*enabled*/) {}
    // The message box text (code page 932 bytes) was replaced as a whole (after the size rule
    // cut its front) and/or text was appended at its end.
    virtual void messagesChanged(const QByteArray& /*allText*/, const QByteArray& /*appended*/) {}
    virtual void focusMessages() {}

    // Call progress dialog.
    virtual void showWaitDial(const QString& /*caption*/, const QString& /*text*/) {}
    virtual void unloadWaitDial() {}

    virtual void setBusyCursor(bool /*busy*/) {}

    // The call's progress moved (a few times a second at most while a file moves) or a call
    // or a file began or ended: the figures are read from the conversation's progress.
    virtual void transferProgress() {}
};

LineUi& Ui();
void SetLineUi(LineUi* ui);  // nullptr restores the do-nothing interface

}  // namespace wp
