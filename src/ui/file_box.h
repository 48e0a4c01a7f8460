// The file selection dialog: picks one file ("F") or one directory ("D"). The caller puts the
// request into it and the directory to start in; afterwards the request holds the result (the
// full path, or "" when cancelled) and the file list tells which directory was shown last.
#pragma once

#include <QDialog>

#include "core/globals.h"

class QComboBox;
class QLineEdit;
class QListWidgetItem;
class QPushButton;

namespace wp::ui {

class DirList;
class DriveList;
class FileList;

class FileBox : public QDialog {
    Q_OBJECT
  public:
    explicit FileBox(QWidget* parent = nullptr);

    void setRequest(const QString& request) { request_ = request; }
    QString request() const { return request_; }
    // Opens `dir` in the directory list; an empty or vanished directory opens the current one.
    void setStartDir(const QString& dir);
    QString fileListDir() const;

    // Applies what was typed into the name box: drive, directories, pattern; the rest stays as
    // the file name. 0 when taken, True after an error message.
    Integer ParseTypedPath();

    void OkClick();
    // Cancel, Esc and the title bar's close: the result is "".
    void reject() override;

  private:
    void BuildControls();
    void ConnectControls();
    void AddPattern(const QString& pattern);
    void PickFile(QListWidgetItem* item);
    // Whether the name box holds, unchanged, a name picked from the file list.
    bool namePicked() const;

    QString request_;
    QString picked_;  // the name last picked from the file list
    DirList* dir1_ = nullptr;
    FileList* file1_ = nullptr;
    DriveList* drive1_ = nullptr;
    QComboBox* combo1_ = nullptr;
    QPushButton* command1_ = nullptr;
    QLineEdit* text1_ = nullptr;
    QPushButton* command2_ = nullptr;
};

struct FileBoxResult {
    QString result;    // the chosen path, "" when cancelled
    QString shownDir;  // the directory the file list showed, ending with "/"
};

// Shows the dialog modally for `request` ("F" or "D") starting in startDir.
FileBoxResult RunFileBox(QWidget* parent, const QString& request, const QString& startDir);

}  // namespace wp::ui
