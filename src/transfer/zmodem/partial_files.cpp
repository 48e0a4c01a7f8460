#include "transfer/zmodem/partial_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>
#include <cerrno>
#include <vector>

namespace wp::zmodem {
namespace {

const QByteArray kPrefix = ".wirepost-";
const QByteArray kSuffix = ".part";
constexpr int kNameTries = 100;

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
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

void RemoveAbandonedPartialFiles(int dirFd) {
    for (const QByteArray& name : PartialFileNames(dirFd)) {
        const int fd =
            ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;  // gone meanwhile, or not ours to touch (a symlink)
        struct stat st {};
        // The lock is held by the copy that writes the file; a file we can lock has no owner.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            StillNamed(dirFd, name, fd))
            ::unlinkat(dirFd, name.constData(), 0);
        ::close(fd);
    }
}

}  // namespace wp::zmodem
