#include "ui/dir_list.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStyledItemDelegate>

#include "ui/controls.h"
#include "ui/folder_icons.h"

namespace wp::ui {

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kDepthRole = Qt::UserRole + 1;  // levels below the root, for the indent

// Draws each entry of the directory list indented by its depth: the folder symbol and the name
// move right together, as in a tree.
class IndentDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem indented = option;
        indented.rect.setLeft(option.rect.left() + Indent(option, index));
        QStyledItemDelegate::paint(painter, indented, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        return {size.width() + Indent(option, index), size.height()};
    }

  private:
    static int Indent(const QStyleOptionViewItem& option, const QModelIndex& index) {
        const int step = option.fontMetrics.horizontalAdvance(QLatin1Char('0')) * 2;
        return index.data(kDepthRole).toInt() * step;
    }
};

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

DirList::DirList(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new IndentDelegate(this));
}

bool DirList::setPath(const QString& dir) {
    const QFileInfo info(dir);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable()) return false;
    path_ = WithSlash(info.absoluteFilePath());

    {
        // Rebuilt in one piece: listeners hear of the new path once, by pathChanged.
        const QSignalBlocker quiet(this);
        Fill();
    }
    emit pathChanged();
    return true;
}

void DirList::Fill() {
    clear();
    const QIcon open = OpenFolderIcon();
    const QIcon closed = ClosedFolderIcon();
    // The open directory and its ancestors, one level of indent each, root first.
    QStringList chain;
    for (QDir up(path_);;) {
        chain.prepend(WithSlash(up.absolutePath()));
        if (up.isRoot() || !up.cdUp()) break;
    }
    int depth = 0;
    for (const QString& ancestor : chain) {
        const QString name = depth == 0 ? ancestor : QDir(ancestor).dirName();
        auto* item = new QListWidgetItem(open, name, this);
        item->setData(kPathRole, ancestor);
        item->setData(kDepthRole, depth);
        ++depth;
    }
    const int current = count() - 1;
    const QStringList subdirs =
        QDir(path_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : subdirs) {
        auto* item = new QListWidgetItem(closed, name, this);
        item->setData(kPathRole, path_ + name + QLatin1Char('/'));
        item->setData(kDepthRole, depth);
    }
    setCurrentRow(current);
}

QString DirList::selectedDir() const {
    // The selection, not the current item: while the selection moves, the current item may
    // still be the old one.
    const QList<QListWidgetItem*> selected = selectedItems();
    const QListWidgetItem* item = selected.isEmpty() ? currentItem() : selected.first();
    return item ? item->data(kPathRole).toString() : path_;
}

FileList::FileList(QWidget* parent) : ListBox(parent) {}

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
    ClearCurrentEntry(this);
}

}  // namespace wp::ui
