// The file selection dialog's three lists on a Linux file system: the drives (the root and
// the mounted volumes), the directory list (the open directory with its ancestors above it and
// its subdirectories below) and the file list (the files of one directory matching a pattern).
// Directory paths end with "/".
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QStringList>

#include "ui/list_box.h"

namespace wp::ui {

// "dir" with exactly one "/" at its end.
QString WithSlash(const QString& dir);

// The mount roots a user can pick: "/" first, then mounted volumes of real devices.
QStringList DriveRoots();
// The drive a path lies on: the longest of `roots` that contains it.
QString DriveOf(const QString& path, const QStringList& roots);

class DriveList : public QComboBox {
    Q_OBJECT
  public:
    explicit DriveList(QWidget* parent);
    QString drive() const;
    // Selects the drive of `path` without announcing a change.
    void showDriveOf(const QString& path);
};

class DirList : public QListWidget {
    Q_OBJECT
  public:
    explicit DirList(QWidget* parent);

    // Opens `dir`; false (nothing changed) when it is not a readable directory.
    bool setPath(const QString& dir);
    QString path() const { return path_; }
    // The entry selected: the open directory itself right after a change of path, or a
    // subdirectory the user clicked once.
    QString selectedDir() const;

  signals:
    void pathChanged();

  private:
    void Fill();
    QString path_;
};

class FileList : public ListBox {
    Q_OBJECT
  public:
    explicit FileList(QWidget* parent);
    void setPath(const QString& dir);
    void setPattern(const QString& pattern);
    QString path() const { return path_; }
    QString pattern() const { return pattern_; }

  private:
    void refresh();
    QString path_;
    QString pattern_ = QStringLiteral("*.*");
};

}  // namespace wp::ui
