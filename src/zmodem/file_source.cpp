// Reads the file being sent from disk, a chunk at a time, so memory does not grow with it. The
// file must stay what it was when it was opened: a file rewritten while it goes out would
// arrive as old bytes followed by new ones, and both sides would take it for complete. So
// after every read, and when the sender is about to say the file ended, its size, time of
// modification and identity are compared with those it had; on any change the reads fail. The
// time of the last status change goes with them: a writer can set the modification time back
// (cp -p over the file does), never that one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "zmodem/file_io.h"

namespace wp::zmodem {
namespace {

// ZMODEM carries positions in 32 bits: a larger file would go out in full and then fail,
// its positions no longer matching the receiver's.
constexpr qint64 kLargestZmodemFile = 0xFFFFFFFF;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

class FileSource : public Source {
  public:
    FileSource(const QString& path) : file_(path), path_(QFile::encodeName(path)) {}
    bool open(QString* error) {
        const QFileInfo info(file_.fileName());
        if (!info.isFile()) {
            *error = QStringLiteral("cannot read %1: not a file").arg(file_.fileName());
            return false;
        }
        if (!file_.open(QIODevice::ReadOnly)) {
            *error =
                QStringLiteral("cannot read %1: %2").arg(file_.fileName(), file_.errorString());
            return false;
        }
        if (::fstat(file_.handle(), &opened_) != 0 || !S_ISREG(opened_.st_mode)) {
            *error = QStringLiteral("cannot read %1: not a file").arg(file_.fileName());
            return false;
        }
        size_ = opened_.st_size;
        if (size_ > kLargestZmodemFile) {
            *error = QStringLiteral("cannot send %1: ZMODEM carries files of less than 4 GiB")
                         .arg(file_.fileName());
            return false;
        }
        name_ = QFile::encodeName(info.fileName());
        modified_ = opened_.st_mtim.tv_sec;
        return true;
    }
    QByteArray name() const override { return name_; }
    qint64 size() const override { return size_; }
    qint64 modifiedSecs() const override { return modified_; }
    bool read(qint64 offset, qint64 maxBytes, QByteArray& out) override {
        if (file_.pos() != offset && !file_.seek(offset)) return false;
        out.resize(maxBytes);
        const qint64 got = file_.read(out.data(), maxBytes);
        if (got < 0) return false;
        out.resize(got);
        // Checked after the read: what it gave is good only if the file was the same after it.
        return unchanged();
    }
    bool unchanged() override {
        if (changed_) return false;
        struct stat byFd {
        }, byPath{};
        changed_ = ::fstat(file_.handle(), &byFd) != 0 || !SameFile(byFd, opened_) ||
                   ::stat(path_.constData(), &byPath) != 0 || !SameFile(byPath, opened_);
        return !changed_;
    }
    QString errorText() const override {
        return changed_ ? QStringLiteral("the file changed while it was sent")
                        : file_.errorString();
    }

  private:
    QFile file_;
    QByteArray path_;
    QByteArray name_;
    struct stat opened_ {};
    bool changed_ = false;
    qint64 size_ = 0;
    qint64 modified_ = 0;
};

}  // namespace

std::unique_ptr<Source> OpenFileSource(const QString& path, QString* error) {
    auto source = std::make_unique<FileSource>(path);
    if (!source->open(error)) return nullptr;
    return source;
}

}  // namespace wp::zmodem
