#include "ui/text_box.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QTimer>

#include "core/cp932.h"
#include "ui/form_style.h"

namespace wp::ui {

namespace {

// Selects the whole text once the focus has arrived. Deferred, so that a mouse click that
// brought the focus does not place the caret over the selection straight away.
class SelectAllOnFocus : public QObject {
  public:
    using QObject::QObject;
    // cppcheck-suppress unusedFunction ; Qt calls it for the watched box's events
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) {
            auto* box = qobject_cast<QLineEdit*>(watched);
            // With the box as context, the timer's call is dropped if the box is deleted first.
            QTimer::singleShot(0, box, [box] { SelectAllText(box); });
        }
        return false;
    }
};

class FocusLostFilter : public QObject {
  public:
    FocusLostFilter(QObject* parent, std::function<void()> handler)
        : QObject(parent), handler_(std::move(handler)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        // A filter sees the event before the box does, so the handler runs ahead of the box's own
        // focus-out work.
        if (event->type() == QEvent::FocusOut) handler_();
        return false;
    }

  private:
    std::function<void()> handler_;
};

}  // namespace

Cp932LimitValidator::Cp932LimitValidator(int maxBytes, QObject* parent)
    : QValidator(parent), maxBytes_(maxBytes) {}

// cppcheck-suppress unusedFunction ; QLineEdit calls it for each edit
QValidator::State Cp932LimitValidator::validate(QString& input, int&) const {
    const std::optional<QByteArray> bytes = ToCp932(input);
    if (!bytes) return Invalid;
    if (maxBytes_ > 0 && bytes->size() > maxBytes_) return Invalid;
    return Acceptable;
}

void SetupTextBox(QLineEdit* box, int maxBytes, ImeMode ime) {
    box->setValidator(new Cp932LimitValidator(maxBytes, box));
    switch (ime) {
        case ImeMode::Free:
            break;
        case ImeMode::Off:
            box->setInputMethodHints(Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
            break;
        case ImeMode::Disabled:
            box->setInputMethodHints(Qt::ImhLatinOnly | Qt::ImhNoPredictiveText);
            // The hints above are only requests to the input method; clearing this attribute cuts
            // it off from the box.
            box->setAttribute(Qt::WA_InputMethodEnabled, false);
            break;
    }
    box->installEventFilter(new SelectAllOnFocus(box));
}

void OnFocusLost(QLineEdit* box, std::function<void()> handler) {
    box->installEventFilter(new FocusLostFilter(box, std::move(handler)));
}

}  // namespace wp::ui
