#include "zmodem/partial_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// Sets the record as a whole: the attribute is replaced in one step, never half written.
bool WriteRecord(int fd, const PartialRecord& record) {
    const QByteArray text = EncodeRecord(record);
    if (text.size() > kMaxRecordBytes) return false;
    return ::fsetxattr(fd, kRecordAttribute, text.constData(), size_t(text.size()), 0) == 0;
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

// A sound record whose verified bytes are all in the file.
bool UsableRecord(int fd, PartialRecord* record) {
    struct stat st {};
    return ReadPartialRecord(fd, record) && ::fstat(fd, &st) == 0 && st.st_size >= record->verified;
}

// A partial file in the directory that nobody holds and that is ours to take up: open, locked
// by us, and still under its name. -1 when it is gone, held by a running copy, or not ours:
// such a one that nobody holds is removed, name only (a symlink is never followed). One that
// cannot even be opened (another user's, private) is left alone: nobody can tell whether a
// running copy of theirs writes it, and it is never taken up.
int TakeUnheld(int dirFd, const QByteArray& name) {
    const int fd =
        ::openat(dirFd, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) ::unlinkat(dirFd, name.constData(), 0);  // a symlink
        return -1;  // gone meanwhile, a directory, or not ours to open
    }
    // The lock is held by the copy that writes the file; a file we can lock has no owner.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !StillNamed(dirFd, name, fd)) {
        ::close(fd);
        return -1;
    }
    if (OursToTakeUp(fd)) return fd;
    ::unlinkat(dirFd, name.constData(), 0);  // removed while we hold it
    ::close(fd);
    return -1;
}

// What the file open as fd holds on the disk, in bytes.
qint64 DiskBytes(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? qint64(st.st_blocks) * 512 : 0;
}

// The space left for this user on the file system of the directory, in bytes.
qint64 FreeBytes(int dirFd) {
    struct statvfs vfs {};
    if (::fstatvfs(dirFd, &vfs) != 0) return -1;
    return qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
}

// A kept partial that nobody holds, as the bounds see it.
struct Kept {
    QByteArray name;
    qint64 keptAtSecs;
    qint64 diskBytes;
};

// The kept partials in the directory that nobody holds (ours to take up, with a sound record),
// oldest first; those without a sound record are removed on the way.
std::vector<Kept> KeptPartials(int dirFd) {
    std::vector<Kept> kept;
    for (const QByteArray& name : PartialFileNames(dirFd)) {
        const int fd = TakeUnheld(dirFd, name);
        if (fd < 0) continue;
        PartialRecord record;
        if (UsableRecord(fd, &record))
            kept.push_back({name, record.keptAtSecs, DiskBytes(fd)});
        else
            ::unlinkat(dirFd, name.constData(), 0);
        ::close(fd);
    }
    std::sort(kept.begin(), kept.end(),
              [](const Kept& a, const Kept& b) { return a.keptAtSecs < b.keptAtSecs; });
    return kept;
}

// Removes the kept partial `name` unless a running copy took it meanwhile.
void RemoveKept(int dirFd, const QByteArray& name) {
    const int fd = TakeUnheld(dirFd, name);
    if (fd < 0) return;
    ::unlinkat(dirFd, name.constData(), 0);
    ::close(fd);
}

// Removes the oldest of `kept` while they and `ownBytes` hold more than their share of the
// room; true when what is left fits.
bool Bound(int dirFd, std::vector<Kept>& kept, qint64 ownBytes) {
    const qint64 free = FreeBytes(dirFd);
    if (free < 0) return true;  // nothing known: nothing removed
    qint64 held = ownBytes;
    for (const Kept& k : kept) held += k.diskBytes;
    const qint64 limit = (free + held) / 100 * kKeptPartialsPercentOfRoom;
    std::size_t next = 0;
    while (held > limit && next < kept.size()) {
        RemoveKept(dirFd, kept[next].name);
        held -= kept[next++].diskBytes;
    }
    kept.erase(kept.begin(), kept.begin() + qsizetype(next));
    return held <= limit;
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
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    return WriteRecord(fd, record);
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
    for (const QByteArray& name : PartialFileNames(dirFd)) {
        const int fd = TakeUnheld(dirFd, name);
        if (fd < 0) continue;
        PartialRecord record;
        if (!UsableRecord(fd, &record) || nowSecs - record.keptAtSecs >= kKeepPartialSecs) {
            ::unlinkat(dirFd, name.constData(), 0);  // removed while we hold it
        } else if (record.keptAtSecs > nowSecs) {
            // From the future: kept now, as far as its age goes. A record that cannot be
            // rewritten would never expire: the file goes.
            record.keptAtSecs = nowSecs;
            if (!WriteRecord(fd, record)) ::unlinkat(dirFd, name.constData(), 0);
        }
        ::close(fd);
    }
    std::vector<Kept> kept = KeptPartials(dirFd);
    // The newest stay: the oldest beyond the number go first.
    const std::size_t beyond =
        kept.size() > std::size_t(kMaxKeptPartials) ? kept.size() - kMaxKeptPartials : 0;
    for (std::size_t i = 0; i < beyond; ++i) RemoveKept(dirFd, kept[i].name);
    kept.erase(kept.begin(), kept.begin() + qsizetype(beyond));
    Bound(dirFd, kept, 0);
}

bool RoomForKeptPartial(int dirFd, int ownFd) {
    std::vector<Kept> kept = KeptPartials(dirFd);  // ours is held: not among them
    return Bound(dirFd, kept, DiskBytes(ownFd));
}

bool RemoveOldestKeptPartial(int dirFd) {
    const std::vector<Kept> kept = KeptPartials(dirFd);
    if (kept.empty()) return false;
    RemoveKept(dirFd, kept.front().name);
    return true;
}

bool OursToTakeUp(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
           st.st_nlink == 1 && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

}  // namespace wp::zmodem
