#include "ui/controls.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "ui/form_style.h"

namespace wp::ui {

namespace {

// A button that takes Enter while it has the focus, as Space already does: Enter on a focused
// button presses that button, wherever the window's default button is. Enter elsewhere goes on
// to the window (and to its default button, where it has one).
class FormButton : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        if (enter && mods == Qt::NoModifier) {
            event->accept();
            if (!event->isAutoRepeat()) click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

template <typename W>
W* Place(W* control, const char* name, Twips4 at, double points, bool bold) {
    control->setObjectName(QString::fromLatin1(name));
    PlaceTwips(control, at.left, at.top, at.width, at.height);
    control->setFont(GothicFont(points, bold));
    return control;
}
}  // namespace

QPushButton* NewButton(const QString& caption, QWidget* parent) {
    return new FormButton(caption, parent);
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, Twips4 at,
                        double points, bool bold) {
    auto* button = Place(NewButton(caption, parent), name, at, points, bold);
    button->setAutoDefault(false);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, Twips4 at,
                  double points, bool bold, const QColor& colour) {
    auto* label = Place(new QLabel(caption, parent), name, at, points, bold);
    label->setFocusPolicy(Qt::NoFocus);
    if (colour.isValid()) SetTextColour(label, colour);
    return label;
}

QRadioButton* MakeOption(QWidget* parent, const char* name, const QString& caption, Twips4 at,
                         double points) {
    auto* option = Place(new QRadioButton(caption, parent), name, at, points, false);
    // The designed widths were measured for a smaller mark beside the caption ("ファイル送信"
    // lost the edge of its last character): the control grows to hold both.
    const int needed = option->sizeHint().width();
    if (needed > option->width()) option->resize(needed, option->height());
    return option;
}

void FitText(QLabel* label, const QString& text, double points, double smallestPoints) {
    label->setText(text);
    QFont font = label->font();
    const int room = label->contentsRect().width();
    for (double size = points; size >= smallestPoints; size -= 0.75) {
        font.setPointSizeF(size);
        if (QFontMetrics(font).horizontalAdvance(text) <= room) break;
    }
    label->setFont(font);
}

QWidget* MakeLine(QWidget* parent, const char* name, int left, int top, int right,
                  const QColor& colour) {
    auto* line = new QWidget(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setGeometry(Px(left), Px(top), Px(right) - Px(left), 1);
    SetBackground(line, colour);
    return line;
}

void SetLineRight(QWidget* line, int rightPx) {
    line->resize(qMax(0, rightPx - line->x()), line->height());
}

void ClearCurrentEntry(QAbstractItemView* list) {
    list->clearSelection();
    list->setCurrentIndex(QModelIndex());  // the view's own call marks the choice as made
}

void SetEnabledKeepingFocus(QWidget* control, bool enabled, QWidget* fallback) {
    if (!enabled && control->hasFocus() && fallback && fallback->isEnabled()) fallback->setFocus();
    control->setEnabled(enabled);
}

void TabToChosenOption(QRadioButton* const* options, int count) {
    int chosen = 0;
    for (int i = 0; i < count; ++i) {
        if (options[i]->isChecked()) chosen = i;
    }
    for (int i = 0; i < count; ++i) {
        const int policy = options[i]->focusPolicy();
        options[i]->setFocusPolicy(static_cast<Qt::FocusPolicy>(
            i == chosen ? policy | Qt::TabFocus : policy & ~Qt::TabFocus));
    }
}

void ClearOption(QRadioButton* option) {
    if (!option->isChecked()) return;
    const bool exclusive = option->autoExclusive();
    option->setAutoExclusive(false);
    option->setChecked(false);
    option->setAutoExclusive(exclusive);
}

}  // namespace wp::ui
