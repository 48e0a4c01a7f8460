// The communication settings dialog: port, speed, dialling type, the modem's initialisation
// command, the outside-line prefix and the receive directory. The settings values change only
// when OK has checked the receive directory.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace wp::ui {

inline constexpr int kSpeedChoices[6] = {1200, 2400, 4800, 9600, 14400, 28800};

class CommSet : public QDialog {
    Q_OBJECT
  public:
    explicit CommSet(QWidget* parent = nullptr);

    void OkClick();
    void BrowseClick();

    // What the browse button shows; replaceable so tests need not drive a modal dialog.
    // Returns the chosen directory ("" when cancelled) and sets *shownDir.
    using DirChooser = QString (*)(QWidget* parent, const QString& startDir, QString* shownDir);
    static void setDirChooser(DirChooser chooser);

  protected:
    // The dialog has no Esc button: only 中止 (or the title bar) closes it unsaved.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void BuildControls();
    void BuildFrames();
    void Load();

    QRadioButton* optPort_[4] = {};
    QRadioButton* optSpeed_[6] = {};
    QRadioButton* optPhone_[2] = {};
    QLineEdit* txtATinit_ = nullptr;
    QLineEdit* txtExLine_ = nullptr;
    QLineEdit* txtDownDir_ = nullptr;
    QPushButton* cmdDownDirLook_ = nullptr;
    QPushButton* cmdHelp_ = nullptr;
    QPushButton* cmdCan_ = nullptr;
    QPushButton* cmdOk_ = nullptr;
};

}  // namespace wp::ui
