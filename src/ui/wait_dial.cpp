/*
 * Shows the small fixed-size, non-modal window that stays on top during a wait for a call. Its
 * text can be replaced through setText while it is up. Leaving it goes through reject, which
 * raises the global abortFlag.
 */
#include "ui/wait_dial.h"

#include <QLabel>
#include <QPushButton>

#include "core/globals.h"
#include "ui/controls.h"
#include "ui/form_style.h"
#include "ui/help.h"

namespace wp::ui {

namespace {
constexpr double kTextPoints = 12;
constexpr double kSmallestTextPoints = 8.25;
}  // namespace

WaitDial::WaitDial(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("WaitDial"));
    setWindowTitle(QStringLiteral("受信待機"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    // Showing the window leaves the keyboard focus where the user is working, although it stays on
    // top.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setModal(false);
    SetBackground(this, QColor(224, 224, 224));
    setFixedSize(Px(7590), Px(510));
    SetHelpTopic(this, kTopicLine);

    label1_ = MakeLabel(this, "Label1", QStringLiteral("送信側からのダイヤルを待っています"),
                        {240, 120, 5295, 240}, kTextPoints);
    label1_->setAlignment(Qt::AlignCenter);
    command2_ = MakeButton(this, "Command2", QStringLiteral("説明"), {5760, 60, 855, 375}, 13.5);
    command1_ = MakeButton(this, "Command1", QStringLiteral("中止"), {6720, 60, 735, 375}, 14.25);
    setTabOrder(command2_, command1_);
    command2_->setFocus();

    connect(command1_, &QPushButton::clicked, this, &WaitDial::reject);
    connect(command2_, &QPushButton::clicked, this, [this] { ShowHelp(this); });
}

void WaitDial::setText(const QString& text) {
    // A network address is longer than the telephone numbers the row was laid out for.
    FitText(label1_, text, kTextPoints, kSmallestTextPoints);
}

QString WaitDial::text() const {
    return label1_->text();
}

// The stop button, Esc and the close button all arrive here. The flag is set first, so slots run
// by QDialog::reject() already see it.
void WaitDial::reject() {
    abortFlag = True;
    QDialog::reject();
}

}  // namespace wp::ui
