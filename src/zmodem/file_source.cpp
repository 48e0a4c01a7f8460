// Reads the file being sent from disk, a chunk at a time, so memory does not grow with it.
#include <QFile>
#include <QFileInfo>

#include "zmodem/file_io.h"

namespace wp::zmodem {
namespace {

// ZMODEM carries positions in 32 bits: a larger file would go out in full and then fail,
// its positions no longer matching the receiver's.
constexpr qint64 kLargestZmodemFile = 0xFFFFFFFF;

class FileSource : public Source {
  public:
    FileSource(const QString& path) : file_(path) {}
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
        size_ = file_.size();
        if (size_ > kLargestZmodemFile) {
            *error = QStringLiteral("cannot send %1: ZMODEM carries files of less than 4 GiB")
                         .arg(file_.fileName());
            return false;
        }
        name_ = QFile::encodeName(info.fileName());
        modified_ = info.lastModified().toSecsSinceEpoch();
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
        return true;
    }
    QString errorText() const override { return file_.errorString(); }

  private:
    QFile file_;
    QByteArray name_;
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
