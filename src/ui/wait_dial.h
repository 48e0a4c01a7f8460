// The call progress dialog: one row telling what is being dialled or awaited, with the only
// button that cancels the wait. It stays above the other windows without taking the focus
// from them, and it is never modal.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace wp::ui {

class WaitDial : public QDialog {
    Q_OBJECT
  public:
    explicit WaitDial(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;

    // 中止 and Esc: every running wait of the line layer fails at its next check.
    void reject() override;

  private:
    QLabel* label1_ = nullptr;
    QPushButton* command1_ = nullptr;
    QPushButton* command2_ = nullptr;
};

}  // namespace wp::ui
