#include "ui/dial_select.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>

#include "core/cp932.h"
#include "core/dial_list.h"
#include "core/text.h"
#include "ui/controls.h"
#include "ui/form_style.h"
#include "ui/help.h"
#include "ui/list_box.h"

namespace wp::ui {

DialSelect::DialSelect(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialSelect"));
    setWindowTitle(QStringLiteral("ダイヤル選択"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    SetBackground(this, QColor(224, 224, 224));
    setFixedSize(Px(4815), Px(3630));
    SetHelpTopic(this, kTopicContents);

    list1_ = new ListBox(this);
    list1_->setObjectName(QStringLiteral("List1"));
    PlaceTwips(list1_, 120, 120, 4575, 2880);
    list1_->setFont(GothicFont(14.25));
    command2_ = MakeButton(this, "Command2", QStringLiteral("中止"), {2280, 3120, 1095, 375}, 13.5);
    command1_ = MakeButton(this, "Command1", QStringLiteral("決定"), {3600, 3120, 1095, 375}, 13.5);
    // Enter picks 決定 while it is shown; Esc is the dialog's own reject.
    command1_->setDefault(true);
    setTabOrder(list1_, command1_);
    setTabOrder(command1_, command2_);

    // Load: the dial list, or a notice where there is none.
    if (ReadDialList(&entries_)) {
        for (const QByteArray& entry : entries_) list1_->addItem(FromCp932(entry));
    } else {
        notice_ = true;
        entries_.clear();
        list1_->addItems({QStringLiteral("ダイヤル番号が未設定です。"), QString(),
                          QStringLiteral("「通信設定」の「ダイヤル一覧」"),
                          QStringLiteral("で設定してください。")});
        command1_->setDefault(false);
        command1_->hide();
    }
    ClearCurrentEntry(list1_);
    list1_->setFocus();

    connect(command1_, &QPushButton::clicked, this, &DialSelect::OkClick);
    connect(command2_, &QPushButton::clicked, this, &DialSelect::reject);
    connect(list1_, &QListWidget::itemClicked, this, [this] { command1_->setEnabled(true); });
    connect(list1_, &QListWidget::itemSelectionChanged, this, [this] {
        if (!list1_->selectedItems().isEmpty()) command1_->setEnabled(true);
    });
    connect(list1_, &QListWidget::itemDoubleClicked, this, [this] {
        if (!notice_) OkClick();
    });
}

void DialSelect::OkClick() {
    if (notice_) return;  // the notice lines are no entries
    const QList<QListWidgetItem*> selected = list1_->selectedItems();
    const int row = selected.isEmpty() ? -1 : list1_->row(selected.first());
    // With nothing selected row is -1, and the dialog stays open with result_ unchanged.
    if (row < 0 || row >= entries_.size()) return;
    result_ = DialEntryNumber(entries_[row]);
    accept();
}

void DialSelect::reject() {
    result_.clear();
    QDialog::reject();
}

// The value returned by exec() isn't needed: cancelling goes through reject(), which leaves an
// empty number. A null parent falls back to the active window.
QByteArray RunDialSelect(QWidget* parent) {
    DialSelect dialog(parent ? parent : QApplication::activeWindow());
    CenterForm(&dialog);
    dialog.exec();
    return TrimBlanks(dialog.chosenNumber());
}

}  // namespace wp::ui
