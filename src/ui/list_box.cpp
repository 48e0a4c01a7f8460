/*
 * Chooses the target row itself only while no entry is current; otherwise, and for an empty list,
 * the base class decides.
 */
#include "ui/list_box.h"

#include <algorithm>

namespace wp::ui {

ListBox::ListBox(QWidget* parent) : QListWidget(parent) {}

QModelIndex ListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    if (currentIndex().isValid() || count() == 0) return QListWidget::moveCursor(action, modifiers);
    switch (action) {
        case MoveEnd:
            return model()->index(count() - 1, 0, rootIndex());
        case MovePageDown:
            return model()->index(lastRowOfFirstPage(), 0, rootIndex());
        default:
            return model()->index(0, 0, rootIndex());
    }
}

// With a 200-pixel viewport, 18-pixel rows and 30 entries, 200 / 18 gives 11 rows, so index 10;
// with 4 entries, index 3. The lower bounds prevent division by zero and a negative index.
int ListBox::lastRowOfFirstPage() const {
    const int rowHeight = std::max(1, sizeHintForRow(0));
    const int rows = std::max(1, viewport()->height() / rowHeight);
    return std::min(rows, count()) - 1;
}

}  // namespace wp::ui
