// A list whose keys move as in a list box when nothing is chosen yet: the cursor then stands
// before the first entry, so End goes to the last entry, PgDn to the last one of the first
// page, and Down, Up, Home and PgUp to the first. (A plain item view takes any of these keys
// to its first entry, so End followed by Enter would pick the wrong one.)
#pragma once

#include <QListWidget>

namespace wp::ui {

class ListBox : public QListWidget {
    Q_OBJECT
  public:
    explicit ListBox(QWidget* parent = nullptr);

  protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

  private:
    int lastRowOfFirstPage() const;
};

}  // namespace wp::ui
