#include "zmodem/partial_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QList>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <vector>

namespace wp::zmodem {
namespace {

const QByteArray kPrefix = ".wirepost-";
const QByteArray kSuffix = ".part";
constexpr int kNameTries = 100;
const char* const kRecordAttribute = "user.wirepost.partial";
constexpr qsizetype kMaxRecordBytes = 4096;

// True while `name` in the directory is still the file open as fd (nobody removed or
// replaced it in between).
bool StillNamed(int dirFd, const QByteArray& name, int fd) {
    struct stat byName {
    }, byFd{};
    if (::fstatat(dirFd, name.constData(), &byName, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (::fstat(fd, &byFd) != 0) return false;
    return byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

std::vector<QByteArray> PartialFileNames(int dirFd) {
    std::vector<QByteArray> names;
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return names;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return names;
    }
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (IsPartialFileName(name)) names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// "1 VERIFIED SIZE MTIME KEPTAT\nNAME": the name last, as raw bytes.
QByteArray EncodeRecord(const PartialRecord& r) {
    return "1 " + QByteArray::number(r.verified) + ' ' + QByteArray::number(r.size) + ' ' +
           QByteArray::number(r.modifiedSecs) + ' ' + QByteArray::number(r.keptAtSecs) + '\n' +
           r.name;
}

bool DecodeRecord(const QByteArray& text, PartialRecord* r) {
    const qsizetype eol = text.indexOf('\n');
    if (eol < 0) return false;
    const QList<QByteArray> fields = text.left(eol).split(' ');
    if (fields.size() != 5 || fields[0] != "1") return false;
    bool ok[4] = {};
    r->verified = fields[1].toLongLong(&ok[0]);
    r->size = fields[2].toLongLong(&ok[1]);
    r->modifiedSecs = fields[3].toLongLong(&ok[2]);
    r->keptAtSecs = fields[4].toLongLong(&ok[3]);
    r->name = text.mid(eol + 1);
    return ok[0] && ok[1] && ok[2] && ok[3] && !r->name.isEmpty() && r->verified > 0 &&
           r->verified <= r->size;
}

// A partial file in the directory that nobody holds: open, locked by us, and still under its
// name. -1 when it is gone, not a regular file, or held by a running copy.
int TakeUnheld(int dirFd, const QByteArray& name) {
    const int fd = ::openat(dirFd, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;  // gone meanwhile, or not ours to touch (a symlink)
    struct stat st {};
    // The lock is held by the copy that writes the file; a file we can lock has no owner.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        StillNamed(dirFd, name, fd))
        return fd;
    ::close(fd);
    return -1;
}

// A sound record whose verified bytes are all in the file.
bool UsableRecord(int fd, PartialRecord* record) {
    struct stat st {};
    return ReadPartialRecord(fd, record) && ::fstat(fd, &st) == 0 && st.st_size >= record->verified;
}

}  // namespace

bool IsPartialFileName(const QByteArray& name) {
    return name.size() > kPrefix.size() + kSuffix.size() && name.startsWith(kPrefix) &&
           name.endsWith(kSuffix) && !name.contains('/');
}

int CreatePartialFile(int dirFd, QByteArray* name) {
    for (int i = 0; i < kNameTries; ++i) {
        const QByteArray candidate =
            kPrefix + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + kSuffix;
        const int fd = ::openat(dirFd, candidate.constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Between the creation and the lock another copy's clean-up may have taken the file
        // for a leftover: it then holds the lock or has removed the name. Try another name.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            if (why == EWOULDBLOCK || why == EINTR) {
                ::close(fd);
                continue;
            }
            // A file system without locks: nobody else can lock the file either, so the
            // clean-up leaves it alone.
        }
        if (!StillNamed(dirFd, candidate, fd)) {
            ::close(fd);
            continue;
        }
        *name = candidate;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

bool CheckpointPartialFile(int fd, const PartialRecord& record) {
    if (::fdatasync(fd) != 0 && errno != EINVAL) return false;
    const QByteArray text = EncodeRecord(record);
    if (text.size() > kMaxRecordBytes) return false;
    return ::fsetxattr(fd, kRecordAttribute, text.constData(), size_t(text.size()), 0) == 0;
}

void ForgetPartialRecord(int fd) {
    ::fremovexattr(fd, kRecordAttribute);
}

bool ReadPartialRecord(int fd, PartialRecord* record) {
    QByteArray text(kMaxRecordBytes, Qt::Uninitialized);
    const ssize_t n = ::fgetxattr(fd, kRecordAttribute, text.data(), size_t(text.size()));
    if (n <= 0) return false;
    text.truncate(n);
    return DecodeRecord(text, record);
}

int OpenKeptPartialFile(int dirFd, const PartialRecord& wanted, QByteArray* partName,
                        PartialRecord* found) {
    int kept = -1;
    for (const QByteArray& name : PartialFileNames(dirFd)) {
        const int fd = TakeUnheld(dirFd, name);
        if (fd < 0) continue;
        PartialRecord record;
        const bool usable = UsableRecord(fd, &record);
        if (usable && record.name != wanted.name) {
            ::close(fd);  // another file's: not ours to decide
            continue;
        }
        if (usable && kept < 0 && record.size == wanted.size &&
            record.modifiedSecs == wanted.modifiedSecs) {
            kept = fd;
            *partName = name;
            *found = record;
            continue;
        }
        // A different file of that name has come (or this one is no use any more): the old
        // partial can never be continued.
        ::unlinkat(dirFd, name.constData(), 0);
        ::close(fd);
    }
    return kept;
}

void RemoveAbandonedPartialFiles(int dirFd, qint64 nowSecs) {
    struct Kept {
        QByteArray name;
        qint64 keptAtSecs;
    };
    std::vector<Kept> kept;
    for (const QByteArray& name : PartialFileNames(dirFd)) {
        const int fd = TakeUnheld(dirFd, name);
        if (fd < 0) continue;
        PartialRecord record;
        // A record from the future (the clock was set back) counts as made now.
        if (UsableRecord(fd, &record) && nowSecs - record.keptAtSecs < kKeepPartialSecs)
            kept.push_back({name, std::min(record.keptAtSecs, nowSecs)});
        else
            ::unlinkat(dirFd, name.constData(), 0);  // removed while we hold it
        ::close(fd);
    }
    if (qsizetype(kept.size()) <= kMaxKeptPartials) return;
    std::sort(kept.begin(), kept.end(),
              [](const Kept& a, const Kept& b) { return a.keptAtSecs > b.keptAtSecs; });
    for (size_t i = kMaxKeptPartials; i < kept.size(); ++i) {
        const int fd = TakeUnheld(dirFd, kept[i].name);
        if (fd < 0) continue;
        ::unlinkat(dirFd, kept[i].name.constData(), 0);
        ::close(fd);
    }
}

}  // namespace wp::zmodem
