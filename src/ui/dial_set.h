// The dial list editor: entries are added from a name and a number field, removed, moved up
// and down, and written to DIAL.DAT when the user confirms.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace wp::ui {

class DialSet : public QDialog {
    Q_OBJECT
  public:
    explicit DialSet(QWidget* parent = nullptr);

    QList<QByteArray> entries() const { return entries_; }

    void AddClick();
    void DeleteClick();
    void UpClick();
    void DownClick();
    void OkClick();
    void UpdateDialButtons();

  private:
    void BuildControls();
    void ConnectControls();
    void FieldChanged();
    void CopyEntryToFields();
    void Select(int index);
    void Swap(int a, int b);

    QList<QByteArray> entries_;  // the list's entries as code page 932 bytes, in list order
    QListWidget* list1_ = nullptr;
    QLineEdit* text1_[2] = {};
    QPushButton* command1_ = nullptr;
    QPushButton* command2_ = nullptr;
    QPushButton* command3_ = nullptr;
    QPushButton* command4_ = nullptr;
    QPushButton* command5_ = nullptr;
    QPushButton* command6_ = nullptr;
    QPushButton* command7_ = nullptr;
};

}  // namespace wp::ui
