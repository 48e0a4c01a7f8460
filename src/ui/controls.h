// Factories for the controls of the layouts: each is named as the layouts name it, placed at
// its rectangle in twips and given its font, so a window's construction reads like its table.
#pragma once

#include <QColor>
#include <QString>

class QAbstractItemView;
class QLabel;
class QPushButton;
class QRadioButton;
class QWidget;

namespace wp::ui {

struct Twips4 {
    int left, top, width, height;
};

// A push button that Enter presses while it has the focus (Space does in any case).
QPushButton* NewButton(const QString& caption, QWidget* parent);
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, Twips4 at,
                        double points, bool bold = false);
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, Twips4 at,
                  double points, bool bold = false, const QColor& colour = QColor());
// Shows a text that comes from outside (a number dialled, an address) in the label's designed
// size, or as much smaller (down to `smallestPoints`) as it takes to show it whole.
void FitText(QLabel* label, const QString& text, double points, double smallestPoints);
QRadioButton* MakeOption(QWidget* parent, const char* name, const QString& caption, Twips4 at,
                         double points);
// A horizontal line from (left, top) to (right, top), one pixel high.
QWidget* MakeLine(QWidget* parent, const char* name, int left, int top, int right,
                  const QColor& colour);
// Moves a horizontal line's right end.
void SetLineRight(QWidget* line, int rightPx);

// Leaves a list with neither a selection nor a current entry, and keeps it so when it takes the
// focus (a list otherwise puts its cursor on the first entry unselected, and the first arrow
// key then skips that entry): the first key moves from before the first entry (ListBox).
void ClearCurrentEntry(QAbstractItemView* list);

// Enables or disables a control. A control that has the focus hands it to `fallback` before it
// is disabled: left to itself the focus would move on to the next control in the tab order,
// and the next Space would press a button the user never chose (中止, or the opposite arrow).
void SetEnabledKeepingFocus(QWidget* control, bool enabled, QWidget* fallback);

// Lets Tab stop at the chosen option of a group (the first when none is chosen) and pass
// over the others, as it does once the user has moved within the group. The toolkit sets
// this only when an option takes the focus, so without it Tab would first land on the
// group's first option, where Space would choose it.
void TabToChosenOption(QRadioButton* const* options, int count);

// Clears a radio button even when it is the checked button of its auto-exclusive container.
void ClearOption(QRadioButton* option);

}  // namespace wp::ui
