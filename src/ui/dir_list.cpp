#include "ui/dir_list.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStyle>

namespace wp::ui {

namespace {

constexpr int kPathRole = Qt::UserRole;

// Volumes the user keeps files on, not the kernel's own file systems.
bool IsUserVolume(const QStorageInfo& volume) {
    if (!volume.isValid() || !volume.isReady()) return false;
    const QString root = volume.rootPath();
    if (root == QLatin1String("/")) return false;  // listed first anyway
    for (const char* system : {"/proc", "/sys", "/dev", "/run", "/snap", "/boot"}) {
        const QString prefix = QString::fromLatin1(system);
        if (root == prefix || root.startsWith(prefix + QLatin1Char('/'))) {
            return root.startsWith(QLatin1String("/run/media/"));
        }
    }
    return volume.device().startsWith("/dev/");
}

}  // namespace

QString WithSlash(const QString& dir) {
    QString clean = QDir::cleanPath(dir);
    if (!clean.endsWith(QLatin1Char('/'))) clean += QLatin1Char('/');
    return clean;
}

QStringList DriveRoots() {
    QStringList roots{QStringLiteral("/")};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (IsUserVolume(volume)) roots << WithSlash(volume.rootPath());
    }
    roots.removeDuplicates();
    return roots;
}

QString DriveOf(const QString& path, const QStringList& roots) {
    const QString dir = WithSlash(path);
    QString best = QStringLiteral("/");
    for (const QString& root : roots) {
        if (dir.startsWith(root) && root.size() > best.size()) best = root;
    }
    return best;
}

DriveList::DriveList(QWidget* parent) : QComboBox(parent) {
    for (const QString& root : DriveRoots()) addItem(root, root);
}

QString DriveList::drive() const {
    return currentData().toString();
}

void DriveList::showDriveOf(const QString& path) {
    QStringList roots;
    for (int i = 0; i < count(); ++i) roots << itemData(i).toString();
    const int index = findData(DriveOf(path, roots));
    const QSignalBlocker quiet(this);
    setCurrentIndex(index);
}

DirList::DirList(QWidget* parent) : QListWidget(parent) {}

bool DirList::setPath(const QString& dir) {
    const QFileInfo info(dir);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable()) return false;
    path_ = WithSlash(info.absoluteFilePath());

    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    // The open directory and its ancestors, one level of indent each, root first.
    QStringList chain;
    for (QDir up(path_);;) {
        chain.prepend(WithSlash(up.absolutePath()));
        if (up.isRoot() || !up.cdUp()) break;
    }
    int depth = 0;
    for (const QString& ancestor : chain) {
        const QString name = depth == 0 ? ancestor : QDir(ancestor).dirName();
        auto* item = new QListWidgetItem(open, QString(depth * 2, QLatin1Char(' ')) + name, this);
        item->setData(kPathRole, ancestor);
        ++depth;
    }
    const int current = count() - 1;
    const QStringList subdirs =
        QDir(path_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : subdirs) {
        auto* item = new QListWidgetItem(closed, QString(depth * 2, QLatin1Char(' ')) + name, this);
        item->setData(kPathRole, path_ + name + QLatin1Char('/'));
    }
    setCurrentRow(current);
    emit pathChanged();
    return true;
}

QString DirList::selectedDir() const {
    const QListWidgetItem* item = currentItem();
    return item ? item->data(kPathRole).toString() : path_;
}

FileList::FileList(QWidget* parent) : QListWidget(parent) {}

void FileList::setPath(const QString& dir) {
    path_ = WithSlash(dir);
    refresh();
}

void FileList::setPattern(const QString& pattern) {
    pattern_ = pattern;
    refresh();
}

void FileList::refresh() {
    clear();
    if (path_.isEmpty()) return;
    // "*.*" has always meant every file, also those without a dot in their name.
    const QString filter = pattern_ == QLatin1String("*.*") ? QStringLiteral("*") : pattern_;
    QDir dir(path_);
    dir.setNameFilters({filter});
    dir.setFilter(QDir::Files);  // patterns match regardless of case, as users expect
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    addItems(dir.entryList());
}

}  // namespace wp::ui
