// Stores a received file so that nothing half written ever shows under a real name: data
// goes to a hidden temporary file in the receive directory, which is renamed into place only
// once complete, never over an existing file or symlink. Every operation is relative to the
// directory's descriptor and names hold no "/", so nothing can lead out of the directory.
//
// When the sender's header gives the file's size, what has arrived is recorded on the
// temporary file every kCheckpointBytes (synced first), so that a transfer that fails, or a
// receiver that is killed, leaves a partial a later call can continue (partial_files.h). The
// sync and the record are the writing thread's, so the line is read on meanwhile.
//
// Without such a partial, a regular file of the offered size already under the wanted name
// is read for its CRC when the sink opens, so that the receiver can ask the sender whether it
// is the same file (resume_check.h). The stored file gets the time the sender's header gave.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "zmodem/background_writer.h"
#include "zmodem/crc.h"
#include "zmodem/file_io.h"
#include "zmodem/partial_files.h"
#include "zmodem/resume_check.h"

namespace wp::zmodem {
namespace {

constexpr qint64 kWriteBufferBytes = 64 * 1024;
constexpr int kMaxNameTries = 1000;
// How much a killed receiver may lose of what it had taken: a sync of the file and a record
// every this many bytes.
constexpr qint64 kCheckpointBytes = 64 * 1024;
constexpr qint64 kCrcReadBytes = 256 * 1024;
// A sender's clock may run a little ahead of ours; a file time further in the future than this
// is taken for a wrong clock (or no clock at all) and the file keeps the time of storing.
constexpr qint64 kFutureToleranceSecs = 60;

// The CRC-32 of the first `bytes` of the file open as fd; false on a read error.
bool PrefixCrc(int fd, qint64 bytes, std::uint32_t* crc) {
    QByteArray buffer(kCrcReadBytes, Qt::Uninitialized);
    std::uint32_t reg = 0xFFFFFFFFu;
    for (qint64 at = 0; at < bytes;) {
        const ssize_t n =
            ::pread(fd, buffer.data(), size_t(std::min(kCrcReadBytes, bytes - at)), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        reg =
            Crc32Update(reinterpret_cast<const std::uint8_t*>(buffer.constData()), size_t(n), reg);
        at += n;
    }
    *crc = ~reg;
    return true;
}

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
    FileSink(const QString& dir, const QString& name, const FileOffer* offer)
        : dir_(dir), name_(name), keepable_(offer && offer->size > 0) {
        record_.name = QFile::encodeName(name);
        if (offer) {
            record_.size = offer->size;
            record_.modifiedSecs = offer->modifiedSecs;
        }
    }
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
        if (keepable_) takeKept();
        if (kept_.bytes == 0 && record_.size >= 0) findExisting();
        if (fd_ < 0) fd_ = CreatePartialFile(dirFd_, &temp_);
        if (fd_ < 0) {
            *error = SystemError(QStringLiteral("cannot create a file in %1").arg(dir_));
            return false;
        }
        writer_ = std::make_unique<BackgroundWriter>(fd_);
        buffer_.reserve(kWriteBufferBytes);
        return true;
    }

    KeptPrefix kept() const override { return kept_; }
    std::optional<ExistingFile> existing() const override { return existing_; }

    bool begin(bool afterKept) override {
        if (fd_ < 0 || begun_) return false;
        begun_ = true;
        const qint64 from = afterKept ? kept_.bytes : 0;
        // What lies beyond the verified bytes was never confirmed: it goes. Starting anew, the
        // record goes first, so that a receiver killed meanwhile leaves nothing to continue.
        if (from == 0) ForgetPartialRecord(fd_);
        if (::ftruncate(fd_, off_t(from)) != 0 || ::lseek(fd_, off_t(from), SEEK_SET) != from) {
            errorNumber_ = errno;
            error_ = SystemError(QStringLiteral("cannot write %1").arg(name_));
            return false;
        }
        if (from == 0) kept_ = {};
        position_ = checkpointed_ = from;
        return true;
    }

    bool write(const char* data, qint64 len) override {
        if (fd_ < 0 || (!begun_ && !begin(false))) return false;
        buffer_.append(data, len);
        position_ += len;
        // A sender that sends more than it announced is let finish the file, but what it left
        // on a break could not be described by a record: it is not kept.
        if (position_ > record_.size) keepable_ = false;
        if (keepable_ && position_ - checkpointed_ >= kCheckpointBytes && !checkpoint())
            return false;
        return buffer_.size() < kWriteBufferBytes || flush();
    }

    void keep() override {
        if (fd_ >= 0 && !begun_ && kept_.bytes > 0) return release();  // left as it was
        if (!keepable_ || position_ == 0 || !flush() || !writer_->finish()) return discard();
        // The writer is idle: the last record is written here, after its sync.
        if (!writer_->checkpointFailed()) {
            record_.verified = position_;
            record_.keptAtSecs = std::time(nullptr);
            CheckpointPartialFile(fd_, record_);
        }
        release();
    }

    bool finish() override {
        if (fd_ < 0 || (!begun_ && !begin(false)) || !flush()) return false;
        if (!writer_->finish()) return writeFailed();
        writer_.reset();
        ForgetPartialRecord(fd_);  // the complete file carries no record
        stamp();                   // nothing is written after this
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
                // The new name reaches the disk before the sender hears the file is stored:
                // after a power cut it would otherwise come back under its partial name,
                // without a record, and the next receive would remove it. A directory that
                // cannot be synced leaves the file in place all the same.
                ::fsync(dirFd_);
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
    // Leaves the partial file under its hidden name; closing it gives up our lock.
    void release() {
        writer_.reset();
        temp_.clear();
        ::close(fd_);
        fd_ = -1;
    }

    // The file already under the wanted name, when it is a regular file of the offered size
    // (and small enough for a ZCRC request to cover). A symlink is not opened (O_NOFOLLOW), nor
    // anything that is not a regular file; one that cannot be read whole counts as none.
    void findExisting() {
        const int fd = ::openat(dirFd_, QFile::encodeName(name_).constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        std::uint32_t crc = 0;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            WorthAskingForExistingCrc(ExistingFile{{}, qint64(st.st_size), 0}, record_.size) &&
            PrefixCrc(fd, st.st_size, &crc))
            existing_ = ExistingFile{dir_ + u'/' + name_, qint64(st.st_size), crc};
        ::close(fd);
    }

    // Gives the file the time the sender's header gave, unless it gave none or one ahead of
    // our clock; it then keeps the time of its last write, which is now.
    void stamp() {
        const qint64 mtime = record_.modifiedSecs;
        if (mtime <= 0 || mtime > qint64(std::time(nullptr)) + kFutureToleranceSecs) return;
        const struct timespec times[2] = {{0, UTIME_NOW}, {time_t(mtime), 0}};
        ::futimens(fd_, times);  // a file system that refuses leaves the file good all the same
    }

    // Takes up the partial an earlier call left of this file, if there is one.
    void takeKept() {
        PartialRecord found;
        fd_ = OpenKeptPartialFile(dirFd_, record_, &temp_, &found);
        if (fd_ < 0) return;
        if (!PrefixCrc(fd_, found.verified, &kept_.crc)) {
            ForgetPartialRecord(fd_);  // unreadable: it is written anew
            return;
        }
        kept_.bytes = found.verified;
    }

    // Has what was written so far synced and recorded on the file, once written; a file
    // system that cannot hold the record gets no more tries.
    bool checkpoint() {
        if (!flush()) return false;
        if (writer_->checkpointFailed()) {
            keepable_ = false;
            return true;
        }
        record_.verified = position_;
        record_.keptAtSecs = std::time(nullptr);
        writer_->checkpoint(
            [record = record_](int fd) { return CheckpointPartialFile(fd, record); });
        checkpointed_ = position_;
        return true;
    }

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
    bool keepable_ = false;  // the offer gave a size: what arrives is recorded for later
    bool begun_ = false;
    PartialRecord record_;
    KeptPrefix kept_;
    std::optional<ExistingFile> existing_;
    qint64 position_ = 0;      // the file's bytes so far, including those kept before
    qint64 checkpointed_ = 0;  // of these, synced and recorded
    int errorNumber_ = 0;
    QByteArray temp_, buffer_;
    int dirFd_ = -1;
    int fd_ = -1;
    std::unique_ptr<BackgroundWriter> writer_;
};

}  // namespace

bool IsPlainFileName(const QString& name) {
    // A name of our own partial files would be taken by the next receive for an abandoned one.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(QChar(0)) && !IsPartialFileName(QFile::encodeName(name));
}

bool PrepareReceiveDirectory(const QString& dir, QString* error, qint64 nowSecs) {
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
    RemoveAbandonedPartialFiles(dirFd, nowSecs < 0 ? qint64(std::time(nullptr)) : nowSecs);
    ::close(dirFd);
    return true;
}

std::unique_ptr<Sink> OpenFileSink(const QString& dir, const QString& name, QString* error) {
    if (!IsPlainFileName(name)) {
        *error = QStringLiteral("unsafe file name: %1").arg(name);
        return nullptr;
    }
    auto sink = std::make_unique<FileSink>(dir, name, nullptr);
    if (!sink->open(error)) return nullptr;
    return sink;
}

std::unique_ptr<Sink> OpenFileSink(const QString& dir, const QString& name, const FileOffer& offer,
                                   QString* error) {
    if (!IsPlainFileName(name)) {
        *error = QStringLiteral("unsafe file name: %1").arg(name);
        return nullptr;
    }
    auto sink = std::make_unique<FileSink>(dir, name, &offer);
    if (!sink->open(error)) return nullptr;
    return sink;
}

}  // namespace wp::zmodem
