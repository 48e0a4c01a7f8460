// The communication window: the messages of both sides, the line indicator, the elapsed time
// of the connection and the disconnect button. It stands beside the main window and refuses to
// close while the line is connected.
#pragma once

#include <QByteArray>
#include <QTimer>
#include <QWidget>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace wp {
struct CallFigures;
}

namespace wp::ui {

class ProgressStrip;

class CommWindow : public QWidget {
    Q_OBJECT
  public:
    explicit CommWindow(QWidget* parent = nullptr);
    ~CommWindow() override;

    // Places the window to the left of `main`, the two centred as a pair, with the main
    // window's top and height; when they do not fit side by side, only this window is centred.
    // Called before this window is first shown, so its frame is taken to be the main
    // window's.
    void PlaceBeside(QWidget* main);

    void setDisconnectEnabled(bool enabled);
    void setTimerEnabled(bool enabled);
    bool timerEnabled() const { return timer1_.isActive(); }
    void setElapsedText(const QString& text);
    void setIndicator(const QString& caption, bool enabled);
    void messagesChanged(const QByteArray& allText, const QByteArray& appended);
    void focusMessages();
    // The running file's bar and text in the bottom strip (hidden while no call moves files).
    void showProgress(const CallFigures& call);
    void clearProgress();  // a new call starts

    // Timer1's tick: the elapsed time since the connection was made.
    void TimerTick();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void layOutControls(int width, int height);

    QPlainTextEdit* txtMes_ = nullptr;
    QPlainTextEdit* txtTerm_ = nullptr;
    QWidget* picture1_ = nullptr;
    QLabel* label2_ = nullptr;
    QLabel* label3_ = nullptr;
    QPushButton* command1_ = nullptr;
    QTimer timer1_;
    qsizetype shownBytes_ = 0;  // how much of the message text txtMes shows
    std::unique_ptr<ProgressStrip> progress_;
    int stripRowHeight_ = 0;  // Picture1's own height; the progress may add a row
};

}  // namespace wp::ui
