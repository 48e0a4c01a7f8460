// The dial selection dialog: shows the dial list when a call is started and keeps the number
// of the chosen entry ("" when the user cancelled) for ChooseDialNumber to read.
#pragma once

#include <QByteArray>
#include <QDialog>

class QListWidget;
class QPushButton;

namespace wp::ui {

class DialSelect : public QDialog {
    Q_OBJECT
  public:
    explicit DialSelect(QWidget* parent = nullptr);

    QByteArray chosenNumber() const { return result_; }
    bool showsNotice() const { return notice_; }

    void OkClick();
    void reject() override;  // 中止, Esc, the title bar's close: the result is ""

  private:
    QList<QByteArray> entries_;
    QByteArray result_;
    bool notice_ = false;
    QListWidget* list1_ = nullptr;
    QPushButton* command1_ = nullptr;
    QPushButton* command2_ = nullptr;
};

// Shows the dialog modally and returns the chosen number, blanks trimmed ("" for none).
QByteArray RunDialSelect(QWidget* parent);

}  // namespace wp::ui
