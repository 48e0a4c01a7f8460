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
#include "zmodem/stored_names.h"

namespace wp::zmodem {
namespace {

constexpr qint64 kWriteBufferBytes = qint64{64} * 1024;
// How much a killed receiver may lose of what it had taken: a sync of the file and a record
// every this many bytes.
constexpr qint64 kCheckpointBytes = qint64{64} * 1024;
constexpr qint64 kCrcReadBytes = qint64{256} * 1024;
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

class FileSink final : public Sink {
  public:
    FileSink(const QString& dir, const QByteArray& name, const FileOffer* offer)
        : dir_(dir),
          name_(name),
          shown_(QFile::decodeName(name)),
          keepable_(offer && offer->size > 0) {
        record_.name = name;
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
        // A full disk first gives up what other calls kept, oldest first; then the write is
        // tried again.
        writer_ = std::make_unique<BackgroundWriter>(
            fd_, BackgroundWriter::kCheckpointGapMs,
            [dirFd = dirFd_] { return RemoveOldestKeptPartial(dirFd); });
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
            error_ = SystemError(QStringLiteral("cannot write %1").arg(shown_));
            return false;
        }
        if (from == 0) kept_ = {};
        position_ = checkpointed_ = from;
        return true;
    }

    void timeIs(qint64 nowMs) override {
        nowMs_ = nowMs;
        if (writer_) writer_->timeIs(nowMs);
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

    qint64 keep() override {
        if (fd_ >= 0 && !begun_ && kept_.bytes > 0) {
            const qint64 bytes = kept_.bytes;
            release();  // left as it was
            return bytes;
        }
        if (!keepable_ || position_ == 0 || !flush() || !writer_->finish()) return discardAll();
        // The writer is idle: the last record is written here, after its sync.
        if (!writer_->checkpointFailed()) {
            record_.verified = position_;
            record_.keptAtSecs = std::time(nullptr);
            CheckpointPartialFile(fd_, record_);
        }
        // Kept is what the record says (an earlier one, should the last fail), within the
        // share of the disk that kept partials may hold.
        PartialRecord recorded;
        if (!ReadPartialRecord(fd_, &recorded) || !RoomForKeptPartial(dirFd_, fd_))
            return discardAll();
        release();
        return recorded.verified;
    }

    bool finish() override {
        if (fd_ < 0 || (!begun_ && !begin(false)) || !flush()) return false;
        if (!writer_->finish()) return writeFailed();
        writer_.reset();
        ForgetPartialRecord(fd_);  // the complete file carries no record
        // A partial is its owner's only; the complete file gets the mode of any new file.
        ::fchmod(fd_, UsualFileMode());
        stamp();  // nothing is written after this
        if (::fdatasync(fd_) != 0 && errno != EINVAL) {
            errorNumber_ = errno;
            error_ = SystemError(QStringLiteral("cannot write %1").arg(shown_));
            return false;
        }
        // The file stays open, and so locked as ours, until it has its name: a partial file
        // that nobody holds is taken for a leftover by another receive into this directory.
        for (int n = 0; n < kMaxStoredNames; ++n) {
            const QByteArray candidate = CandidateName(name_, n);
            if (RenameNoReplace(dirFd_, temp_, candidate)) {
                // The new name reaches the disk before the sender hears the file is stored:
                // after a power cut it would otherwise come back under its partial name,
                // without a record, and the next receive would remove it. A directory that
                // cannot be synced leaves the file in place all the same.
                ::fsync(dirFd_);
                stored_ = dir_ + u'/' + QFile::decodeName(candidate);
                temp_.clear();
                ::close(fd_);
                fd_ = -1;
                return true;
            }
            // A numbered name may be longer than the file system takes where the name was not.
            if (errno != EEXIST && errno != ENAMETOOLONG) break;
        }
        errorNumber_ = errno;
        error_ = SystemError(QStringLiteral("cannot store %1").arg(shown_));
        discard();
        return false;
    }

    qint64 discardAll() {
        discard();
        return 0;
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
    // A CRC-32 is easily forged: a file that another user may have written (theirs, or ours
    // but writable by all) could be passed off as the sender's by a skip, so it counts as
    // none, and the file comes whole and is stored beside it. A group the owner let write is
    // the owner's choice (in the usual setup a group of the user alone).
    void findExisting() {
        const int fd = ::openat(dirFd_, name_.constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        std::uint32_t crc = 0;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            !(st.st_mode & S_IWOTH) &&
            WorthAskingForExistingCrc(ExistingFile{{}, qint64(st.st_size), 0}, record_.size) &&
            PrefixCrc(fd, st.st_size, &crc))
            existing_ = ExistingFile{dir_ + u'/' + shown_, qint64(st.st_size), crc};
        ::close(fd);
    }

    // Gives the file the time the sender's header gave, unless it gave none or one ahead of
    // our clock; it then keeps the time of its last write, which is now.
    void stamp() {  // NOLINT(readability-make-member-function-const): it changes our file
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
            [record = record_](int fd) { return CheckpointPartialFile(fd, record); }, nowMs_);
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
        error_ = SystemError(QStringLiteral("cannot write %1").arg(shown_), errorNumber_);
        return false;
    }

    QString dir_;
    QByteArray name_;  // the stored name's bytes
    QString shown_;    // the same for messages
    QString stored_, error_;
    bool keepable_ = false;  // the offer gave a size: what arrives is recorded for later
    bool begun_ = false;
    PartialRecord record_;
    KeptPrefix kept_;
    std::optional<ExistingFile> existing_;
    qint64 position_ = 0;      // the file's bytes so far, including those kept before
    qint64 checkpointed_ = 0;  // of these, synced and recorded
    qint64 nowMs_ = 0;         // the receiver's time (timeIs)
    int errorNumber_ = 0;
    QByteArray temp_, buffer_;
    int dirFd_ = -1;
    int fd_ = -1;
    std::unique_ptr<BackgroundWriter> writer_;
};

}  // namespace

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

namespace {

std::unique_ptr<Sink> OpenSink(const QString& dir, const QByteArray& name, const FileOffer* offer,
                               QString* error) {
    if (!IsPlainFileNameBytes(name)) {
        *error = QStringLiteral("unsafe file name: %1").arg(QFile::decodeName(name));
        return nullptr;
    }
    auto sink = std::make_unique<FileSink>(dir, name, offer);
    if (!sink->open(error)) return nullptr;
    return sink;
}

}  // namespace

std::unique_ptr<Sink> OpenFileSink(const QString& dir, const QString& name, QString* error) {
    return OpenSink(dir, QFile::encodeName(name), nullptr, error);
}

std::unique_ptr<Sink> OpenFileSink(const QString& dir, const QString& name, const FileOffer& offer,
                                   QString* error) {
    return OpenSink(dir, QFile::encodeName(name), &offer, error);
}

std::unique_ptr<Sink> OpenFileSinkRaw(const QString& dir, const QByteArray& name,
                                      const FileOffer& offer, QString* error) {
    return OpenSink(dir, name, &offer, error);
}

}  // namespace wp::zmodem
