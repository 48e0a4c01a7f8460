// Stores a received file so that nothing half written ever shows under a real name: data
// goes to a hidden temporary file in the receive directory, which is renamed into place only
// once complete, never over an existing file or symlink. Every operation is relative to the
// directory's descriptor and names hold no "/", so nothing can lead out of the directory.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <utility>

#include "transfer/zmodem/background_writer.h"
#include "transfer/zmodem/file_io.h"
#include "transfer/zmodem/partial_files.h"

namespace wp::zmodem {
namespace {

constexpr qint64 kWriteBufferBytes = 64 * 1024;
constexpr int kMaxNameTries = 1000;

QString SystemError(const QString& what, int error = errno) {
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

// "NAME.EXT" -> "NAME(n).EXT"; a leading dot does not start an extension.
QString NumberedName(const QString& name, int n) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString suffix = QStringLiteral("(%1)").arg(n);
    if (dot <= 0) return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

bool RenameNoReplace(int dirFd, const QByteArray& from, const QByteArray& to) {
    if (::renameat2(dirFd, from.constData(), dirFd, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: a hard link also refuses an existing name.
    if (::linkat(dirFd, from.constData(), dirFd, to.constData(), 0) != 0) return false;
    ::unlinkat(dirFd, from.constData(), 0);
    return true;
}

class FileSink : public Sink {
  public:
    FileSink(const QString& dir, const QString& name) : dir_(dir), name_(name) {}
    ~FileSink() override {
        if (fd_ >= 0) discard();
        if (dirFd_ >= 0) ::close(dirFd_);
    }

    bool open(QString* error) {
        dirFd_ = ::open(QFile::encodeName(dir_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd_ < 0) {
            *error = SystemError(QStringLiteral("receive directory %1").arg(dir_));
            return false;
        }
        fd_ = CreatePartialFile(dirFd_, &temp_);
        if (fd_ < 0) {
            *error = SystemError(QStringLiteral("cannot create a file in %1").arg(dir_));
            return false;
        }
        writer_ = std::make_unique<BackgroundWriter>(fd_);
        buffer_.reserve(kWriteBufferBytes);
        return true;
    }

    bool write(const char* data, qint64 len) override {
        if (fd_ < 0) return false;
        buffer_.append(data, len);
        return buffer_.size() < kWriteBufferBytes || flush();
    }

    bool finish() override {
        if (fd_ < 0 || !flush()) return false;
        if (!writer_->finish()) return writeFailed();
        writer_.reset();
        if (::fdatasync(fd_) != 0 && errno != EINVAL) {
            errorNumber_ = errno;
            error_ = SystemError(QStringLiteral("cannot write %1").arg(name_));
            return false;
        }
        // The file stays open, and so locked as ours, until it has its name: a partial file
        // that nobody holds is taken for a leftover by another receive into this directory.
        for (int n = 0; n < kMaxNameTries; ++n) {
            const QString candidate = n == 0 ? name_ : NumberedName(name_, n);
            if (RenameNoReplace(dirFd_, temp_, QFile::encodeName(candidate))) {
                stored_ = dir_ + u'/' + candidate;
                temp_.clear();
                ::close(fd_);
                fd_ = -1;
                return true;
            }
            if (errno != EEXIST) break;
        }
        errorNumber_ = errno;
        error_ = SystemError(QStringLiteral("cannot store %1").arg(name_));
        discard();
        return false;
    }

    void discard() override {
        writer_.reset();  // drops what waits to be written
        // Removed while still open and locked, so no other receive takes it meanwhile.
        if (!temp_.isEmpty()) ::unlinkat(dirFd_, temp_.constData(), 0);
        temp_.clear();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    QString storedPath() const override { return stored_; }
    QString errorText() const override { return error_; }
    int errorNumber() const override { return errorNumber_; }

  private:
    bool flush() {
        if (buffer_.isEmpty()) return true;
        QByteArray chunk = std::exchange(buffer_, QByteArray());
        buffer_.reserve(kWriteBufferBytes);
        return writer_->write(std::move(chunk)) || writeFailed();
    }
    bool writeFailed() {
        errorNumber_ = writer_->errorNumber();
        error_ = SystemError(QStringLiteral("cannot write %1").arg(name_), errorNumber_);
        return false;
    }

    QString dir_, name_, stored_, error_;
    int errorNumber_ = 0;
    QByteArray temp_, buffer_;
    int dirFd_ = -1;
    int fd_ = -1;
    std::unique_ptr<BackgroundWriter> writer_;
};

}  // namespace

bool IsPlainFileName(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(QChar(0));
}

bool PrepareReceiveDirectory(const QString& dir, QString* error) {
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot make the receive directory %1").arg(dir);
        return false;
    }
    const int dirFd =
        ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        *error = SystemError(QStringLiteral("receive directory %1").arg(dir));
        return false;
    }
    RemoveAbandonedPartialFiles(dirFd);
    ::close(dirFd);
    return true;
}

std::unique_ptr<Sink> OpenFileSink(const QString& dir, const QString& name, QString* error) {
    if (!IsPlainFileName(name)) {
        *error = QStringLiteral("unsafe file name: %1").arg(name);
        return nullptr;
    }
    auto sink = std::make_unique<FileSink>(dir, name);
    if (!sink->open(error)) return nullptr;
    return sink;
}

}  // namespace wp::zmodem
