/*
 * Builds and runs the modal question about a receiver's key fingerprint. The constructor stacks
 * the texts, the read-only fingerprint fields and the button row from top to bottom, with one
 * wording for a differing fingerprint and another for none on record. AskToTrustReceiver turns the
 * dialog's result into a bool. Nothing here writes NETBOOK.DAT or dials, so acting on true is left
 * to the caller.
 */
#include "ui/trust_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/cp932.h"
#include "core/globals.h"
#include "ui/form_style.h"

namespace wp::ui {

namespace {

QLineEdit* FingerprintField(const QString& fingerprint, QWidget* parent) {
    auto* field = new QLineEdit(fingerprint, parent);
    field->setReadOnly(true);
    // The font goes in before the width is measured, because fontMetrics() answers for the font
    // the field has at that moment.
    field->setFont(FixedSysFont(10));
    // Wide enough for the whole fingerprint, so it is read out without scrolling.
    field->setMinimumWidth(
        field->fontMetrics().horizontalAdvance(fingerprint + QLatin1String("MM")));
    return field;
}

QLabel* Text(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(GothicFont(10));
    return label;
}

}  // namespace

TrustDialog::TrustDialog(const ReceiverKeyQuestion& question, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TrustDialog"));
    setWindowTitle(FromCp932(appTitle));
    auto* layout = new QVBoxLayout(this);
    // An empty pinned fingerprint means there is none to compare with: the first text says so, and
    // the later block is skipped, so no child named "pinned" exists then.
    const bool changed = !question.pinnedFingerprint.isEmpty();
    layout->addWidget(Text(changed ? QStringLiteral("受信側の鍵が NETBOOK.DAT の指紋と違います。"
                                                    "何も送らずに呼び出しをやめました。")
                                   : QStringLiteral("受信側の鍵の指紋が NETBOOK.DAT にありません。"
                                                    "何も送らずに呼び出しをやめました。"),
                           this));
    layout->addWidget(Text(
        QStringLiteral("受信側が示した指紋 (番号 %1):").arg(QString::fromLatin1(question.number)),
        this));
    presented_ = FingerprintField(question.presentedFingerprint, this);
    presented_->setObjectName(QStringLiteral("presented"));
    layout->addWidget(presented_);
    if (changed) {
        layout->addWidget(Text(QStringLiteral("NETBOOK.DAT にある指紋:"), this));
        QLineEdit* pinned = FingerprintField(question.pinnedFingerprint, this);
        pinned->setObjectName(QStringLiteral("pinned"));
        layout->addWidget(pinned);
        layout->addWidget(Text(QStringLiteral("相手が鍵を作り直したと確かめられない限り、"
                                              "信頼しないで下さい。別の相手が応答しているのかも"
                                              "しれません。"),
                               this));
    }
    layout->addWidget(Text(QStringLiteral("受信側の人に電話などで指紋を読み上げてもらい、同じ"
                                          "なら〔信頼する〕を押して下さい。NETBOOK.DAT に書き"
                                          "込み、もう一度ダイヤルします。"),
                           this));
    auto* buttons = new QDialogButtonBox(this);
    trust_ = buttons->addButton(QStringLiteral("信頼する(&T)"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
    // A push button in a dialog is auto-default and would take over Enter once focused. With that
    // off, Enter still means cancel after the user tabs to this button.
    trust_->setAutoDefault(false);
    cancel_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    cancel_->setFocus();
}

bool AskToTrustReceiver(const ReceiverKeyQuestion& question, QWidget* parent) {
    TrustDialog dialog(question, parent);
    // Esc and the close button end in reject(), so they give false just as the cancel button does.
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace wp::ui
