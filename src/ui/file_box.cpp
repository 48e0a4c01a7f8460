#include "ui/file_box.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QPushButton>

#include "core/message.h"
#include "ui/controls.h"
#include "ui/dir_list.h"
#include "ui/form_style.h"
#include "ui/help.h"
#include "ui/text_box.h"

namespace wp::ui {

namespace {

constexpr double kPoints = 12;

template <typename W>
W* Put(W* control, const char* name, Twips4 at) {
    control->setObjectName(QString::fromLatin1(name));
    PlaceTwips(control, at.left, at.top, at.width, at.height);
    control->setFont(GothicFont(kPoints));
    return control;
}

void ShowError(const QString& text) {
    ShowMessage(text, MsgIcon::None, MsgButtons::Ok, QStringLiteral("エラー"));
}

// A drive letter as typed out of habit ("C:"): such a name exists nowhere on this system.
bool StartsWithDriveName(const QString& s) {
    return s.size() >= 2 && s[1] == QLatin1Char(':');
}

}  // namespace

FileBox::FileBox(QWidget* parent) : QDialog(parent) {
    BuildControls();
    ConnectControls();
    SetHelpTopic(this, kTopicContents);
    // Load: the pattern list starts with every file.
    AddPattern(QStringLiteral("*.*"));
}

void FileBox::BuildControls() {
    setObjectName(QStringLiteral("FileBox"));
    setWindowTitle(QStringLiteral("ファイル選択"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    SetBackground(this, QColor(224, 224, 224));
    setFixedSize(Px(5070), Px(3480));
    setFont(GothicFont(kPoints));

    dir1_ = Put(new DirList(this), "Dir1", {120, 120, 2535, 2190});
    file1_ = Put(new FileList(this), "File1", {2880, 120, 2055, 2190});
    drive1_ = Put(new DriveList(this), "Drive1", {120, 2400, 2535, 360});
    combo1_ = Put(new QComboBox(this), "Combo1", {2880, 2400, 1215, 360});
    combo1_->setEditable(false);
    command1_ =
        MakeButton(this, "Command1", QStringLiteral("取消"), {4200, 2520, 735, 375}, kPoints);
    text1_ = Put(new QLineEdit(this), "Text1", {120, 3000, 3975, 360});
    SetupTextBox(text1_, 0, ImeMode::Free);
    text1_->setValidator(nullptr);  // a path on the disk may hold any character
    command2_ =
        MakeButton(this, "Command2", QStringLiteral("決定"), {4200, 3000, 735, 375}, kPoints);

    QWidget* const order[] = {text1_, command2_, dir1_, drive1_, file1_, combo1_, command1_};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
    text1_->setFocus();
}

void FileBox::ConnectControls() {
    connect(command1_, &QPushButton::clicked, this, &FileBox::reject);
    connect(command2_, &QPushButton::clicked, this, &FileBox::OkClick);
    connect(text1_, &QLineEdit::returnPressed, this, [this] { ParseTypedPath(); });
    connect(drive1_, &QComboBox::activated, this, [this] {
        // A drive that cannot be read leaves the lists as they were.
        if (!dir1_->setPath(drive1_->drive())) drive1_->showDriveOf(dir1_->path());
    });
    connect(dir1_, &DirList::pathChanged, this, [this] {
        drive1_->showDriveOf(dir1_->path());
        file1_->setPath(dir1_->selectedDir());
    });
    // One click, or an arrow key, shows a directory's files; a double click opens it.
    connect(dir1_, &QListWidget::itemClicked, this,
            [this] { file1_->setPath(dir1_->selectedDir()); });
    connect(dir1_, &QListWidget::itemSelectionChanged, this, [this] {
        if (!dir1_->selectedItems().isEmpty()) file1_->setPath(dir1_->selectedDir());
    });
    connect(dir1_, &QListWidget::itemDoubleClicked, this,
            [this] { dir1_->setPath(dir1_->selectedDir()); });
    connect(combo1_, &QComboBox::currentTextChanged, file1_, &FileList::setPattern);
    // A file picked by click or by arrow key goes into the name box as it is.
    connect(file1_, &QListWidget::itemClicked, this, &FileBox::PickFile);
    connect(file1_, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> selected = file1_->selectedItems();
        if (!selected.isEmpty()) PickFile(selected.first());
    });
    connect(file1_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (request_ != QLatin1String("F")) return;
        PickFile(item);
        OkClick();
    });
    // Typing makes the box's text a typed path again.
    connect(text1_, &QLineEdit::textEdited, this, [this] { picked_.clear(); });
}

void FileBox::setStartDir(const QString& dir) {
    if (dir.isEmpty() || !dir1_->setPath(dir)) dir1_->setPath(QDir::currentPath());
}

QString FileBox::fileListDir() const {
    return file1_->path();
}

void FileBox::AddPattern(const QString& pattern) {
    combo1_->addItem(pattern);
    combo1_->setCurrentIndex(combo1_->count() - 1);
    file1_->setPattern(pattern);
}

void FileBox::PickFile(QListWidgetItem* item) {
    if (request_ != QLatin1String("F") || !item) return;
    picked_ = item->text();
    text1_->setText(picked_);
    SelectAllText(text1_);
}

bool FileBox::namePicked() const {
    return !picked_.isEmpty() && text1_->text() == picked_;
}

Integer FileBox::ParseTypedPath() {
    // A name picked from the file list is a file of the shown directory, whatever characters
    // it holds ("\", ":", "*" or "?" are legal in a name here): only typed text is parsed.
    if (namePicked()) return 0;
    picked_.clear();
    // Both separators split directories, so a path typed the old way still works.
    QString s = text1_->text().trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (StartsWithDriveName(s)) {
        ShowError(QStringLiteral("ドライブ名が不正です"));
        return True;
    }
    if (s.startsWith(QLatin1Char('/'))) {
        dir1_->setPath(QStringLiteral("/"));
        s.remove(0, 1);
    }
    QString fileName;
    while (!s.isEmpty()) {
        const qsizetype slash = s.indexOf(QLatin1Char('/'));
        const QString part = slash < 0 ? s : s.left(slash);
        const QString rest = slash < 0 ? QString() : s.mid(slash + 1);
        fileName.clear();
        if (!part.isEmpty() && !dir1_->setPath(dir1_->path() + part)) {
            if (!rest.isEmpty()) {
                ShowError(QStringLiteral("ディレクトリ名が不正です"));
                return True;
            }
            fileName = part;
        }
        s = rest;
    }
    if (fileName.contains(QLatin1Char('*')) || fileName.contains(QLatin1Char('?'))) {
        AddPattern(fileName);
        fileName.clear();
    }
    text1_->setText(fileName);
    return 0;
}

void FileBox::OkClick() {
    if (ParseTypedPath() != 0) return;
    const QString path = WithSlash(file1_->path());
    const QString name = namePicked() ? picked_ : text1_->text().trimmed();
    if (request_ == QLatin1String("F")) {
        if (name.isEmpty()) return;
        request_ = path + name;
    } else {
        request_ = path;
    }
    accept();
}

void FileBox::reject() {
    request_.clear();
    QDialog::reject();
}

FileBoxResult RunFileBox(QWidget* parent, const QString& request, const QString& startDir) {
    FileBox box(parent);
    box.setRequest(request);
    box.setStartDir(startDir);
    CenterForm(&box);
    box.exec();
    return {box.request(), box.fileListDir()};
}

}  // namespace wp::ui
