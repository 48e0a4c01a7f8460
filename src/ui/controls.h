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
QRadioButton* MakeOption(QWidget* parent, const char* name, const QString& caption, Twips4 at,
                         double points);
// A horizontal line from (left, top) to (right, top), one pixel high.
QWidget* MakeLine(QWidget* parent, const char* name, int left, int top, int right,
                  const QColor& colour);
// Moves a horizontal line's right end.
void SetLineRight(QWidget* line, int rightPx);

// Leaves a list with neither a selection nor a current entry, and keeps it so when it takes the
// focus (a list otherwise puts its cursor on the first entry unselected, and the first arrow
// key then skips that entry): the first arrow key selects the first entry.
void ClearCurrentEntry(QAbstractItemView* list);

// Clears a radio button even when it is the checked button of its auto-exclusive container.
void ClearOption(QRadioButton* option);

}  // namespace wp::ui
