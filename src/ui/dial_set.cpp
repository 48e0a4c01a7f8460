#include "ui/dial_set.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "core/cp932.h"
#include "core/dial_list.h"
#include "core/message.h"
#include "core/text.h"
#include "ui/controls.h"
#include "ui/form_style.h"
#include "ui/help.h"
#include "ui/list_box.h"
#include "ui/text_box.h"

namespace wp::ui {

namespace {
const QColor kNavy(0, 0, 128);

// The fields accept only what code page 932 can carry, so this conversion is exact.
QByteArray FieldBytes(const QLineEdit* field) {
    return Sjis(field->text());
}

// The selected entry, -1 when none is selected (a current row alone is no selection). Read
// from the selection itself: while the selection is changing, the current row may still be
// the old one.
int SelectedRow(const QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.first());
}
}  // namespace

// BuildControls has to run first: ConnectControls and the load below use the widget pointers it
// sets.
DialSet::DialSet(QWidget* parent) : QDialog(parent) {
    BuildControls();
    ConnectControls();
    SetHelpTopic(this, kTopicDialSet);
    // Load: the list from the file (none is no error), empty fields, nothing selected.
    ReadDialList(&entries_);
    for (const QByteArray& entry : entries_) list1_->addItem(FromCp932(entry));
    ClearCurrentEntry(list1_);
    text1_[0]->clear();
    text1_[1]->clear();
    // Clearing a field that is already empty emits no textChanged, so FieldChanged doesn't run
    // here and 追加 has to be disabled directly. The signals are already connected, so this loop
    // comes after the list is filled and cleared and has the last word.
    for (QPushButton* button : {command3_, command4_, command5_, command6_}) {
        button->setEnabled(false);
    }
    CenterForm(this);
}

void DialSet::BuildControls() {
    setObjectName(QStringLiteral("DialSet"));
    setWindowTitle(QStringLiteral("ダイヤル一覧"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    SetBackground(this, QColor(192, 192, 192));
    setFixedSize(Px(4815), Px(4920));

    list1_ = new ListBox(this);
    list1_->setObjectName(QStringLiteral("List1"));
    PlaceTwips(list1_, 120, 120, 4575, 2880);
    list1_->setFont(GothicFont(14.25));
    MakeLabel(this, "Label1_0", QStringLiteral("氏名"), {120, 3120, 390, 195}, 9.75, false, kNavy);
    MakeLabel(this, "Label1_1", QStringLiteral("電話番号"), {2640, 3120, 780, 195}, 9.75, false,
              kNavy);
    const Twips4 fields[2] = {{120, 3360, 2535, 420}, {2640, 3360, 2055, 420}};
    for (int i = 0; i < 2; ++i) {
        text1_[i] = new QLineEdit(this);
        text1_[i]->setObjectName(QStringLiteral("Text1_%1").arg(i));
        PlaceTwips(text1_[i], fields[i].left, fields[i].top, fields[i].width, fields[i].height);
        text1_[i]->setFont(GothicFont(14.25));
    }
    SetupTextBox(text1_[0], 0, ImeMode::Free);
    SetupTextBox(text1_[1], 0, ImeMode::Disabled);

    command3_ = MakeButton(this, "Command3", QStringLiteral("追加"), {120, 3840, 1215, 375}, 12);
    command4_ = MakeButton(this, "Command4", QStringLiteral("削除"), {1560, 3840, 1215, 375}, 12);
    command5_ = MakeButton(this, "Command5", QStringLiteral("↑"), {3120, 3840, 735, 375}, 12);
    command6_ = MakeButton(this, "Command6", QStringLiteral("↓"), {3960, 3840, 735, 375}, 12);
    MakeLine(this, "Line1", 0, 4320, 4800, QColor(128, 128, 128));
    command7_ = MakeButton(this, "Command7", QStringLiteral("説明"), {120, 4440, 1095, 375}, 13.5);
    command2_ = MakeButton(this, "Command2", QStringLiteral("中止"), {2280, 4440, 1095, 375}, 13.5);
    command1_ = MakeButton(this, "Command1", QStringLiteral("決定"), {3600, 4440, 1095, 375}, 13.5);

    QWidget* const order[] = {list1_,    text1_[0], text1_[1], command3_, command4_,
                              command5_, command6_, command2_, command1_, command7_};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
    list1_->setFocus();
}

void DialSet::ConnectControls() {
    connect(command1_, &QPushButton::clicked, this, &DialSet::OkClick);
    connect(command2_, &QPushButton::clicked, this, &DialSet::reject);  // also Esc
    connect(command3_, &QPushButton::clicked, this, &DialSet::AddClick);
    connect(command4_, &QPushButton::clicked, this, &DialSet::DeleteClick);
    connect(command5_, &QPushButton::clicked, this, &DialSet::UpClick);
    connect(command6_, &QPushButton::clicked, this, &DialSet::DownClick);
    connect(command7_, &QPushButton::clicked, this, [this] { ShowHelp(this); });
    // A click, an arrow key or any other change of the selection updates the buttons alike.
    connect(list1_, &QListWidget::itemClicked, this, &DialSet::UpdateDialButtons);
    connect(list1_, &QListWidget::itemSelectionChanged, this, &DialSet::UpdateDialButtons);
    connect(list1_, &QListWidget::itemDoubleClicked, this, &DialSet::CopyEntryToFields);
    for (QLineEdit* field : text1_) {
        connect(field, &QLineEdit::textChanged, this, &DialSet::FieldChanged);
        // Trimmed when the field loses focus, not at each keystroke, which would swallow the space
        // typed between two words of a name.
        OnFocusLost(field, [field] { field->setText(field->text().trimmed()); });
    }
}

void DialSet::UpdateDialButtons() {
    const int i = SelectedRow(list1_);
    // A button that has just done its last move (↑ at the top, ↓ at the bottom, 削除 of the
    // last entry) gives the focus back to the list.
    SetEnabledKeepingFocus(command4_, i >= 0, list1_);
    SetEnabledKeepingFocus(command5_, i > 0, list1_);
    SetEnabledKeepingFocus(command6_, i < entries_.size() - 1, list1_);
}

// Trims before testing, so a field holding only spaces counts as empty.
void DialSet::FieldChanged() {
    command3_->setEnabled(!text1_[0]->text().trimmed().isEmpty() &&
                          !text1_[1]->text().trimmed().isEmpty());
}

// Copies only: the entry stays in the list, and pressing 追加 afterwards appends a new one instead
// of replacing it.
void DialSet::CopyEntryToFields() {
    const int i = SelectedRow(list1_);
    if (i < 0) return;
    text1_[0]->setText(FromCp932(DialEntryName(entries_[i])));
    text1_[1]->setText(FromCp932(DialEntryNumber(entries_[i])));
    command3_->setEnabled(true);
}

// A negative index means no selection. The buttons are updated explicitly because setCurrentRow
// emits nothing when that row is already current, while the number of entries may have changed.
void DialSet::Select(int index) {
    if (index < 0) {
        ClearCurrentEntry(list1_);
    } else {
        list1_->setCurrentRow(index);
    }
    UpdateDialButtons();
}

// Both indexes must be valid rows; the callers check this. Only the texts are exchanged, so the
// selection stays on its row and the caller must move it after the entry.
void DialSet::Swap(int a, int b) {
    entries_.swapItemsAt(a, b);
    list1_->item(a)->setText(FromCp932(entries_[a]));
    list1_->item(b)->setText(FromCp932(entries_[b]));
}

// Appends at the end and selects the new row, so ↑ can move it at once. Equal entries aren't
// merged.
void DialSet::AddClick() {
    const QByteArray entry =
        BuildDialEntry(TrimBlanks(FieldBytes(text1_[0])), TrimBlanks(FieldBytes(text1_[1])));
    entries_.append(entry);
    list1_->addItem(FromCp932(entry));
    Select(entries_.size() - 1);
}

void DialSet::DeleteClick() {
    int i = SelectedRow(list1_);
    if (i < 0) return;
    entries_.removeAt(i);
    // takeItem hands ownership to the caller, so the item must be deleted here.
    delete list1_->takeItem(i);
    // Keeps the selection at the same position, or on the new last row. Removing row 2 of three
    // leaves two entries, so i becomes 1; removing the sole entry gives -1, which makes Select
    // clear the selection.
    if (i > entries_.size() - 1) i = entries_.size() - 1;
    Select(i);
}

void DialSet::UpClick() {
    const int i = SelectedRow(list1_);
    if (i <= 0) return;
    // From row 2, entries 1 and 2 change places and row 1 is selected, so repeated clicks carry
    // the same entry upwards.
    Swap(i - 1, i);
    Select(i - 1);
}

void DialSet::DownClick() {
    const int i = SelectedRow(list1_);
    // The last row has no successor to swap with, so it stops here; with three entries that is row
    // 2.
    if (i < 0 || i >= entries_.size() - 1) return;
    Swap(i, i + 1);
    Select(i + 1);
}

void DialSet::OkClick() {
    QString error;
    // Writes the whole list at once, and accept() is reached only when that succeeds.
    if (!WriteDialList(entries_, &error)) {
        ShowMessage(QStringLiteral("ダイヤル一覧を保存できませんでした\r\n") + error,
                    MsgIcon::Exclamation);
        return;  // the dialog stays open with the list as it was edited
    }
    accept();
}

}  // namespace wp::ui
