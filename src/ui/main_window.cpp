#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>

#include "core/app_init.h"
#include "core/cp932.h"
#include "core/globals.h"
#include "core/message.h"
#include "line/modem_control.h"
#include "transfer/jobs.h"
#include "ui/clickable_label.h"
#include "ui/comm_set.h"
#include "ui/controls.h"
#include "ui/dial_set.h"
#include "ui/file_box.h"
#include "ui/help.h"

namespace wp::ui {

namespace {
MainWindow* theMainWindow = nullptr;
// After the window has closed, a transfer still winding down must not put up messages.
StderrMessageSink closedSink;

// The selected entry, -1 for none (a current row alone is no selection).
int SelectedRow(const QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.first());
}
}  // namespace

MainWindow::MainWindow(const QString& programDir, QWidget* parent) : QWidget(parent) {
    // Set before the start-up work, so instance() already finds the window while AppInit runs.
    theMainWindow = this;
    BuildControls();
    ConnectControls();
    SetHelpTopic(this, kTopicMain);
    // Load: the start-up work, the saved geometry, an empty send list.
    AppInit(programDir);
    ApplyGeometry();
    list1_->clear();
    ClearCurrentEntry(list1_);
    list_.Clear();
    ShowListTotal();
}

MainWindow::~MainWindow() {
    // A window created later may have taken over the pointer; only its holder clears it.
    if (theMainWindow == this) theMainWindow = nullptr;
}

MainWindow* MainWindow::instance() {
    return theMainWindow;
}

void MainWindow::ConnectControls() {
    connect(option1_[0], &QRadioButton::clicked, this, [this] { OptionClick(0); });
    connect(option1_[1], &QRadioButton::clicked, this, [this] { OptionClick(1); });
    connect(command5_, &QPushButton::clicked, this, &MainWindow::AddClick);
    connect(command7_, &QPushButton::clicked, this, &MainWindow::DeleteClick);
    connect(command8_, &QPushButton::clicked, this, &MainWindow::SendClick);
    connect(command9_, &QPushButton::clicked, this, &MainWindow::WaitClick);
    connect(command2_, &QPushButton::clicked, this, [this] {
        DialSet dialog(this);
        dialog.exec();
    });
    connect(command3_, &QPushButton::clicked, this, &MainWindow::CommSetClick);
    connect(command4_, &QPushButton::clicked, this, [this] { ShowHelp(this); });
    connect(command1_, &QPushButton::clicked, this, &QWidget::close);
    connect(image1_, &ClickableLabel::clicked, this, [] { ShowAbout(); });
    connect(list1_, &QListWidget::itemClicked, this, [this] {
        if (callMode == 0) command7_->setEnabled(true);
    });
    // An entry chosen by arrow key counts as clicked.
    connect(list1_, &QListWidget::itemSelectionChanged, this, [this] {
        if (callMode == 0 && SelectedRow(list1_) >= 0) command7_->setEnabled(true);
    });
}

void MainWindow::AddSendFile(const QString& path) {
    const int column = list_.sizeColumn();
    QString why;
    const QString reason = QStringLiteral("\r\n理由: ");
    switch (list_.AddSendFile(path, &why)) {
        case SendList::AddResult::NotFound:
        case SendList::AddResult::NotAFile:
        case SendList::AddResult::Unreadable:
        case SendList::AddResult::TooLarge:
            ShowMessage(QStringLiteral("ファイルが見つかりません\r\n") + path + reason + why);
            return;
        case SendList::AddResult::NotRepresentable:
            ShowMessage(QStringLiteral("このファイル名には送信できない文字が含まれています\r\n") +
                        path + reason + why);
            return;
        case SendList::AddResult::Duplicate:
            return;
        case SendList::AddResult::Added:
            break;
    }
    if (!list_.entries().back().lacking.isEmpty())
        ShowMessage(SendList::ReplacedNameNotice(list_.entries().back()));
    list1_->addItem(FromCp932(list_.entries().back().text));
    if (list_.sizeColumn() != column) ShowEntryTexts();
    list1_->setCurrentRow(list1_->count() - 1);
    command7_->setEnabled(true);
    ShowListTotal();
}

void MainWindow::RemoveSendFile(int index) {
    if (index < 0 || index >= list_.count()) return;
    const int column = list_.sizeColumn();
    list_.RemoveSendFile(index);
    delete list1_->takeItem(index);
    if (list_.sizeColumn() != column) ShowEntryTexts();
    if (index < list1_->count()) {
        list1_->setCurrentRow(index);
    } else if (list1_->count() > 0) {
        list1_->setCurrentRow(list1_->count() - 1);
    } else {
        ClearCurrentEntry(list1_);
        SetEnabledKeepingFocus(command7_, false, list1_);
    }
    ShowListTotal();
}

void MainWindow::ShowEntryTexts() {
    // The size column widened or narrowed: every entry is aligned to it again.
    for (int i = 0; i < list1_->count() && i < list_.count(); ++i) {
        list1_->item(i)->setText(FromCp932(list_.entries()[i].text));
    }
}

void MainWindow::ShowListTotal() {
    label3_->setText(list_.ShowListTotalText());
}

void MainWindow::OptionClick(int k) {
    const bool sending = k == 0;
    list1_->setEnabled(sending);
    command5_->setEnabled(sending);
    command8_->setEnabled(sending);
    // Deleting needs both the send mode and a selected entry; the list may have none when the mode
    // changes back.
    command7_->setEnabled(sending && SelectedRow(list1_) >= 0);
    command9_->setEnabled(!sending);
    setAcceptDrops(sending);
    dragDrop1_->setEnabled(sending);
    ClearOption(option1_[sending ? 1 : 0]);
}

void MainWindow::SetActionControlsEnabled(QWidget* const (&controls)[4], bool enabled) {
    for (QWidget* control : controls) control->setEnabled(enabled);
}

void MainWindow::SendClick() {
    // The send button is not among the controls disabled below, so a second click during the job
    // arrives here and must be dropped.
    if (callMode != 0) return;
    if (list_.count() == 0) {
        ShowMessage(QStringLiteral("〔追加〕ボタンで送信ファイルを設定して下さい"));
        return;
    }
    // Asked before any state changes, so a nonzero result can return with nothing to undo.
    if (ChooseDialNumber() != 0) return;
    QWidget* const controls[4] = {option1_[1], command5_, command7_, command9_};
    callMode = 1;
    SetActionControlsEnabled(controls, false);
    const QString closing = SendJob(list_);
    if (unloaded_) return;  // the program is ending; the window has already gone
    // callMode stays set while this message is open, so the list remains locked until the user has
    // closed it.
    ShowMessage(closing);
    callMode = 0;
    SetActionControlsEnabled(controls, true);
}

void MainWindow::WaitClick() {
    if (callMode != 0) return;
    QWidget* const controls[4] = {option1_[0], command5_, command7_, command8_};
    callMode = 2;
    SetActionControlsEnabled(controls, false);
    const QString closing = WaitJob();
    // The window may have been closed while WaitJob ran; after that, no message is shown and no
    // control is touched.
    if (unloaded_) return;
    ShowMessage(closing);
    callMode = 0;
    SetActionControlsEnabled(controls, true);
}

void MainWindow::AddClick() {
    const FileBoxResult chosen = RunFileBox(this, QStringLiteral("F"), FromCp932(fileDir));
    // The directory last shown is kept even when no file was chosen; one that CP932 cannot hold
    // leaves fileDir as it was.
    if (const auto dir = ToCp932(chosen.shownDir)) fileDir = *dir;
    if (!chosen.result.isEmpty()) AddSendFile(chosen.result);
}

void MainWindow::DeleteClick() {
    RemoveSendFile(SelectedRow(list1_));
}

void MainWindow::CommSetClick() {
    if (connected == 1) {
        ShowMessage(QStringLiteral("回線接続中は実行できません"));
        return;
    }
    CommSet dialog(this);
    dialog.exec();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A close that comes after Unload has begun needs nothing more: the event is accepted by
    // default, and nothing is stored or shut down twice.
    if (unloaded_) return;
    // Query-unload: a connected line needs the user's word, and hangs up when given.
    if (connected == 1) {
        // No is the default answer, so a stray Enter keeps the line.
        const MsgAnswer answer =
            ShowMessage(QStringLiteral("回線接続中ですが終了しますか"), MsgIcon::None,
                        MsgButtons::YesNo, QString(), MsgAnswer::No);
        if (answer != MsgAnswer::Yes) {
            StoreGeometry();
            event->ignore();
            return;
        }
        HangUp();
    }
    StoreGeometry();
    Unload();
    event->accept();
}

void MainWindow::Unload() {
    // Set first, so that a close event or a job returning during the steps below already sees the
    // window as gone.
    unloaded_ = true;
    Shutdown();
    // Every wait still running in a send or wait button ends at its next check, and what it
    // reports on its way out goes nowhere the user would have to answer.
    abortFlag = True;
    // With this flag off, the other windows, the message sink and the event loop are left as they
    // are.
    if (!endProgramOnClose_) return;
    // closedSink has static storage, so it outlives this window and can take messages until the
    // sink is replaced.
    SetMessageSink(&closedSink);
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

// While a send or a wait runs the list must not change, like the disabled 追加 and 削除.
// cppcheck-suppress unusedFunction ; Qt calls it for a drag over the window
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (callMode == 0 && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// cppcheck-suppress unusedFunction ; Qt calls it for a drop
void MainWindow::dropEvent(QDropEvent* event) {
    AddDroppedFiles(event->mimeData()->urls());
    event->acceptProposedAction();
}

void MainWindow::AddDroppedFiles(const QList<QUrl>& urls) {
    // Tested again here, because a call may have started between the drag's entry and the drop.
    if (callMode != 0) return;
    for (const QUrl& url : urls) {
        // Web links and other non-local URLs are skipped; each local file goes through the same
        // checks as one added by the button.
        if (url.isLocalFile()) AddSendFile(url.toLocalFile());
    }
}

}  // namespace wp::ui
