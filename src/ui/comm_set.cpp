/*
 * Runs the communication settings dialog, which edits the global settings through its controls.
 * The constructor builds the controls, connects the buttons and then loads the globals, in that
 * order because Load writes into the finished widgets. The settings stay untouched until OkClick
 * has accepted the receive directory; it then stores them together and closes the dialog. Browsing
 * is the exception: it updates fileDir at once, and cancelling the dialog does not undo that.
 */
#include "ui/comm_set.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "core/cp932.h"
#include "core/globals.h"
#include "core/message.h"
#include "core/text.h"
#include "line/port_table.h"
#include "ui/controls.h"
#include "ui/file_box.h"
#include "ui/form_style.h"
#include "ui/help.h"
#include "ui/text_box.h"

namespace wp::ui {

namespace {

const QColor kDialogBackground(192, 192, 192);
constexpr int kInitMaxBytes = 40;
constexpr int kPrefixMaxBytes = 8;
// The receive directory takes what a line of WIREPOST.INI holds, room for any path a user
// would keep (the default of an installed program alone is longer than 40 bytes).
constexpr int kDirMaxBytes = kMaxTextLineBytes;

// Adapts the file box to the chooser's signature: the choice is returned, and the directory the
// box was showing goes out through *shownDir.
QString BrowseWithFileBox(QWidget* parent, const QString& startDir, QString* shownDir) {
    const FileBoxResult chosen = RunFileBox(parent, QStringLiteral("D"), startDir);
    *shownDir = chosen.shownDir;
    return chosen.result;
}

// Shared by every CommSet, so a chooser set once also serves dialogs opened later.
CommSet::DirChooser dirChooser = &BrowseWithFileBox;

// A frame whose caption stands in its top line, near the left, breaking the line.
QGroupBox* MakeFrame(QWidget* parent, const char* name, const QString& caption, Twips4 at) {
    auto* frame = new QGroupBox(caption, parent);
    frame->setObjectName(QString::fromLatin1(name));
    PlaceTwips(frame, at.left, at.top, at.width, at.height);
    frame->setFont(GothicFont(9));
    // Half the font height as top margin puts the border level with the middle of the caption: a
    // height of 12 gives 6px. The title's background then covers the border behind the text.
    const int half = QFontMetrics(frame->font()).height() / 2;
    frame->setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid #808080; margin-top: %1px; }"
                                        "QGroupBox::title { subcontrol-origin: margin;"
                                        " subcontrol-position: top left; left: %2px;"
                                        " padding: 0 2px; background-color: %3; }")
                             .arg(half)
                             .arg(Px(90))
                             .arg(kDialogBackground.name()));
    return frame;
}

// Spreads a row of option buttons over [left, right) with equal gaps between their captions,
// so a longer caption ("14400") keeps clear of the button after it.
void SpreadRow(QRadioButton* const* buttons, int count, int left, int right) {
    int used = 0;
    for (int i = 0; i < count; ++i) used += buttons[i]->sizeHint().width();
    // Six buttons using 270 of 300 pixels leave 30 / 5 = 6 between neighbours. A single button has
    // no gap to divide by, and a row too wide for its stretch gets gap 0 and runs past the right
    // end rather than overlapping.
    const int gap = count > 1 ? qMax(0, (right - left - used) / (count - 1)) : 0;
    int x = left;
    for (int i = 0; i < count; ++i) {
        const int width = buttons[i]->sizeHint().width();
        buttons[i]->setGeometry(x, buttons[i]->y(), width, buttons[i]->height());
        x += width + gap;
    }
}

QLineEdit* MakeTextBox(QWidget* parent, const char* name, Twips4 at, int maxBytes) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    PlaceTwips(box, at.left, at.top, at.width, at.height);
    box->setFont(GothicFont(12));
    SetupTextBox(box, maxBytes, ImeMode::Off);
    return box;
}

// Selects a button by a stored index. One outside the group selects the first, so with four
// buttons both -1 and 4 become 0, and the group never starts without a choice.
template <size_t N>
void Check(QRadioButton* (&group)[N], int index) {
    group[index >= 0 && index < static_cast<int>(N) ? index : 0]->setChecked(true);
}

// Returns 0 when nothing is checked, so callers can use the result as an array index without a
// test.
template <size_t N>
int CheckedIndex(QRadioButton* (&group)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (group[i]->isChecked()) return static_cast<int>(i);
    }
    return 0;
}

}  // namespace

// A null chooser restores the file box.
void CommSet::setDirChooser(DirChooser chooser) {
    dirChooser = chooser ? chooser : &BrowseWithFileBox;
}

CommSet::CommSet(QWidget* parent) : QDialog(parent) {
    BuildControls();
    SetHelpTopic(this, kTopicCommSet);
    connect(cmdOk_, &QPushButton::clicked, this, &CommSet::OkClick);
    connect(cmdCan_, &QPushButton::clicked, this, &CommSet::reject);
    connect(cmdHelp_, &QPushButton::clicked, this, [this] { ShowHelp(this); });
    connect(cmdDownDirLook_, &QPushButton::clicked, this, &CommSet::BrowseClick);
    Load();
    CenterForm(this);
}

void CommSet::BuildControls() {
    setObjectName(QStringLiteral("CommSet"));
    setWindowTitle(QStringLiteral("通信設定"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    SetBackground(this, kDialogBackground);
    setFixedSize(Px(5040), Px(4350));
    BuildFrames();

    MakeLabel(this, "Label1_0", QStringLiteral("モデム初期化"), {120, 2400, 1170, 195}, 9.75);
    txtATinit_ = MakeTextBox(this, "txtATinit", {1800, 2280, 3015, 375}, kInitMaxBytes);
    MakeLabel(this, "Label1_1", QStringLiteral("外線通話番号"), {120, 2880, 1170, 195}, 9.75);
    txtExLine_ = MakeTextBox(this, "txtExLine", {1800, 2760, 1095, 375}, kPrefixMaxBytes);
    MakeLabel(this, "Label1_4", QStringLiteral("受信ディレクトリ"), {120, 3360, 1560, 195}, 9.75);
    txtDownDir_ = MakeTextBox(this, "txtDownDir", {1800, 3240, 2295, 375}, kDirMaxBytes);
    cmdDownDirLook_ =
        MakeButton(this, "cmdDownDirLook", QStringLiteral("参照"), {4200, 3240, 735, 375}, 13.5);
    MakeLine(this, "Line1", 0, 3720, 5040, QColor(128, 128, 128));
    cmdHelp_ = MakeButton(this, "cmdHelp", QStringLiteral("説明"), {120, 3840, 975, 375}, 13.5);
    cmdCan_ = MakeButton(this, "cmdCan", QStringLiteral("中止"), {2880, 3840, 975, 375}, 13.5);
    cmdOk_ = MakeButton(this, "cmdOk", QStringLiteral("決定"), {3960, 3840, 975, 375}, 13.5);

    QList<QWidget*> order;
    for (QWidget* w : optPort_) order << w;
    for (QWidget* w : optSpeed_) order << w;
    for (QWidget* w : optPhone_) order << w;
    order << txtATinit_ << txtExLine_ << txtDownDir_ << cmdDownDirLook_ << cmdHelp_ << cmdCan_
          << cmdOk_;
    // Each call puts the second widget right after the first, so the pairs must be linked from
    // front to back. Stopping at i + 1 keeps the last pair inside the list.
    for (qsizetype i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
}

// Radio buttons exclude one another among siblings, so each group has its own frame as parent.
// Under one common parent, choosing a speed would clear the chosen port.
void CommSet::BuildFrames() {
    QGroupBox* ports =
        MakeFrame(this, "Frame1_6", QStringLiteral("通信ポート"), {240, 120, 4575, 615});
    const QString portNames[4] = {QStringLiteral("ＣＯＭ１"), QStringLiteral("ＣＯＭ２"),
                                  QStringLiteral("ＣＯＭ３"), QStringLiteral("ＣＯＭ４")};
    const int portLefts[4] = {120, 1200, 2280, 3360};
    // The button index counts from 0 and is what portIndex holds, while PortSpecFor counts from 1:
    // button 0 describes port 1.
    for (int i = 0; i < 4; ++i) {
        const QByteArray name = "optPort_" + QByteArray::number(i);
        optPort_[i] = MakeOption(ports, name.constData(), portNames[i],
                                 {portLefts[i], 240, i == 3 ? 1065 : 1095, 255}, 9);
        // Which line COM1 to COM4 stand for on this machine: a device or the network modem.
        optPort_[i]->setToolTip(DescribePortSpec(PortSpecFor(i + 1)));
    }

    QGroupBox* speeds =
        MakeFrame(this, "Frame1_0", QStringLiteral("通信速度"), {240, 840, 4575, 615});
    const int speedLefts[6] = {120, 840, 1560, 2280, 3000, 3720};
    // Button i shows kSpeedChoices[i]. Load and OkClick translate between button and speed by that
    // same index, so the order here must follow the table.
    for (int i = 0; i < 6; ++i) {
        const QByteArray name = "optSpeed_" + QByteArray::number(i);
        optSpeed_[i] = MakeOption(speeds, name.constData(), QString::number(kSpeedChoices[i]),
                                  {speedLefts[i], 240, 735, 255}, 9);
        // Six speeds share one row: a narrow gap between mark and number keeps "14400" whole.
        optSpeed_[i]->setStyleSheet(QStringLiteral("QRadioButton { spacing: 2px; }"));
    }
    // The designed places leave "14400" touching the 28800 button: the six are spread over
    // the same stretch by their real widths instead.
    SpreadRow(optSpeed_, 6, Px(speedLefts[0]), Px(3720 + 735));

    QGroupBox* phone =
        MakeFrame(this, "Frame1_2", QStringLiteral("回線種類"), {240, 1560, 2295, 615});
    // The index is the stored dialType: 0 for pulse, 1 for tone.
    optPhone_[0] =
        MakeOption(phone, "optPhone_0", QStringLiteral("パルス"), {120, 240, 855, 255}, 9);
    optPhone_[1] =
        MakeOption(phone, "optPhone_1", QStringLiteral("トーン"), {1200, 240, 855, 255}, 9);
}

void CommSet::Load() {
    Check(optPort_, portIndex);
    txtATinit_->setText(FromCp932(initString));
    int speedButton = 0;  // a speed none of the buttons shows selects the first
    // The setting holds the speed itself, not a button index, so it has to be looked up in the
    // table.
    for (int i = 0; i < 6; ++i) {
        if (kSpeedChoices[i] == speed) {
            speedButton = i;
            break;
        }
    }
    optSpeed_[speedButton]->setChecked(true);
    txtExLine_->setText(FromCp932(outsidePrefix));
    Check(optPhone_, dialType);
    txtDownDir_->setText(FromCp932(recvDir));
    txtDownDir_->setCursorPosition(0);  // a long path shows its start
    TabToChosenOption(optPort_, 4);
    TabToChosenOption(optSpeed_, 6);
    TabToChosenOption(optPhone_, 2);
    // Check has left one port button chosen, so the focus lands on the current port.
    optPort_[CheckedIndex(optPort_)]->setFocus();
}

// QDialog would reject the dialog on Escape. Accepting the event here and returning keeps it open,
// with the edits in place.
void CommSet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CommSet::BrowseClick() {
    QString shownDir;
    // The browse starts from fileDir, not from the path now in the text box.
    const QString chosen = dirChooser(this, FromCp932(fileDir), &shownDir);
    // The directory last shown is remembered even when nothing was chosen, unless it cannot be
    // written in CP932; then fileDir keeps its old value.
    if (const auto dir = ToCp932(shownDir)) fileDir = *dir;
    // An empty result leaves the typed path alone. A chosen one is only put in the box and goes
    // through the checks in OkClick like typed text.
    if (!chosen.isEmpty()) txtDownDir_->setText(chosen);
}

void CommSet::OkClick() {
    // The path is kept in two forms: "/data/in" becomes "/data/in/" for storing and for the
    // messages, and "/data/in" for the check. The root "/" is left whole, since cutting its slash
    // would leave an empty path.
    QString d = txtDownDir_->text().trimmed();
    if (!d.endsWith(QLatin1Char('/'))) d += QLatin1Char('/');
    const QString withoutSlash = d.size() > 1 ? d.left(d.size() - 1) : d;
    // A relative directory lies in the program directory, as the receive does.
    const QFileInfo info(QDir(ProgramDirPath()).filePath(withoutSlash));
    // The checks all come before the first assignment to a setting, so a refusal leaves the dialog
    // open and the old settings complete.
    if (!info.exists()) {
        ShowMessage(QStringLiteral("ディレクトリ ") + d + QStringLiteral(" が存在しません。"));
        return;
    }
    if (!info.isDir()) {
        ShowMessage(d + QStringLiteral(" はディレクトリではありません。"));
        return;
    }
    // A directory chosen by browsing may hold characters the settings file cannot carry.
    const std::optional<QByteArray> dirBytes = ToCp932(d);
    if (!dirBytes) {
        ShowMessage(d + QStringLiteral(" は受信ディレクトリに使えない文字を含んでいます。"));
        return;
    }
    // What is stored is the path as entered, with its closing slash, not the one resolved for the
    // check: a relative directory stays relative.
    recvDir = *dirBytes;
    portIndex = static_cast<Integer>(CheckedIndex(optPort_));
    initString = Sjis(txtATinit_->text().trimmed());
    // The speed comes from the button, so a loaded speed that matched none is replaced by the
    // first choice on OK, even if the row was not touched.
    speed = static_cast<Integer>(kSpeedChoices[CheckedIndex(optSpeed_)]);
    outsidePrefix = Sjis(txtExLine_->text().trimmed());
    dialType = static_cast<Integer>(CheckedIndex(optPhone_));
    accept();
}

}  // namespace wp::ui
