#include "ui/gui_message_sink.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVariant>
#include <vector>

#include "core/cp932.h"
#include "core/globals.h"
#include "ui/form_style.h"

namespace wp::ui {

namespace {

const char* const kAnswerProperty = "wirepostAnswer";
// What a title bar holds beside its caption (the window's icon, three buttons, the gaps),
// counted in lines of the title font.
constexpr int kTitleBarExtrasLines = 8;

QMessageBox::Icon BoxIcon(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Exclamation:
            return QMessageBox::Warning;
        case MsgIcon::Question:
            return QMessageBox::Question;
        case MsgIcon::Information:
            return QMessageBox::Information;
        case MsgIcon::Critical:
            return QMessageBox::Critical;
        case MsgIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// The buttons of each choice with the answer each one gives, in the order they show.
std::vector<std::pair<QString, MsgAnswer>> ButtonsOf(MsgButtons buttons) {
    switch (buttons) {
        case MsgButtons::Ok:
            return {{QStringLiteral("OK"), MsgAnswer::Ok}};
        case MsgButtons::OkCancel:
            return {{QStringLiteral("OK"), MsgAnswer::Ok},
                    {QStringLiteral("キャンセル"), MsgAnswer::Cancel}};
        case MsgButtons::YesNo:
            return {{QStringLiteral("はい(&Y)"), MsgAnswer::Yes},
                    {QStringLiteral("いいえ(&N)"), MsgAnswer::No}};
        case MsgButtons::AbortRetryIgnore:
            return {{QStringLiteral("中止(&A)"), MsgAnswer::Abort},
                    {QStringLiteral("再試行(&R)"), MsgAnswer::Retry},
                    {QStringLiteral("無視(&I)"), MsgAnswer::Ignore}};
    }
    // Only a value outside the named choices gets here; it still yields one button, so the box can
    // be closed by a click.
    return {{QStringLiteral("OK"), MsgAnswer::Ok}};
}

// What closing the box with Esc or the title bar's close button answers: the safe answer.
MsgAnswer EscapeAnswer(MsgButtons buttons) {
    // Each answer here also belongs to a button that ButtonsOf gives for the same choice, so
    // CreateMessageBox finds its escape button.
    switch (buttons) {
        case MsgButtons::Ok:
            return MsgAnswer::Ok;
        case MsgButtons::OkCancel:
            return MsgAnswer::Cancel;
        case MsgButtons::YesNo:
            return MsgAnswer::No;
        case MsgButtons::AbortRetryIgnore:
            return MsgAnswer::Abort;
    }
    return MsgAnswer::Ok;
}

// A box sizes itself to its text, and a short text ("データを初期化します") left the title bar
// too narrow for "WirePost V1.1" beside the window manager's icon and buttons: the box is
// kept wide enough for its caption in the desktop's title font with room for those.
void KeepRoomForCaption(QMessageBox* box) {
    QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    titleFont.setBold(true);
    const QFontMetrics metrics(titleFont);
    const int needed =
        metrics.horizontalAdvance(box->windowTitle()) + kTitleBarExtrasLines * metrics.height();
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

}  // namespace

std::unique_ptr<QMessageBox> CreateMessageBox(const MessageRequest& request, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(BoxIcon(request.icon));
    box->setWindowTitle(request.title.isEmpty() ? FromCp932(appTitle) : request.title);
    // Texts may carry CR LF (and CR CR LF for a paragraph break); show each as one break.
    QString text = request.text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
    box->setText(text);
    box->setTextFormat(Qt::PlainText);
    box->setFont(GothicFont(10.5));
    for (const auto& [caption, answer] : ButtonsOf(request.buttons)) {
        QPushButton* button = box->addButton(caption, QMessageBox::AcceptRole);
        button->setProperty(kAnswerProperty, static_cast<int>(answer));
        if (answer == request.defaultAnswer) box->setDefaultButton(button);
        if (answer == EscapeAnswer(request.buttons)) box->setEscapeButton(button);
    }
    KeepRoomForCaption(box.get());
    return box;
}

MsgAnswer AnswerOf(const QMessageBox& box, MsgButtons buttons) {
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked && clicked->property(kAnswerProperty).isValid()) {
        return static_cast<MsgAnswer>(clicked->property(kAnswerProperty).toInt());
    }
    return EscapeAnswer(buttons);
}

MsgAnswer GuiMessageSink::show(const MessageRequest& request) {
    const std::unique_ptr<QMessageBox> box =
        CreateMessageBox(request, QApplication::activeWindow());
    // exec runs its own event loop: other events are still handled while the box is open, and show
    // returns only after it closes.
    box->exec();
    return AnswerOf(*box, request.buttons);
}

}  // namespace wp::ui
