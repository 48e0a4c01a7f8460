#include "zmodem/stored_names.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <optional>

#include "zmodem/file_io.h"
#include "zmodem/partial_files.h"

namespace wp::zmodem {
namespace {

// "NAME.EXT" -> "NAME(n).EXT"; a leading dot does not start an extension. On the name's
// bytes: no byte of a multi-byte character in UTF-8 or Shift_JIS is a '.'.
QByteArray NumberedName(const QByteArray& name, int n) {
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray suffix = '(' + QByteArray::number(n) + ')';
    if (dot <= 0) return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

}  // namespace

QByteArray CandidateName(const QByteArray& name, int n) {
    return n == 0 ? name : NumberedName(name, n);
}

// The mode a file made with 0666 gets under this process's umask, as the complete file's. The
// umask is read from /proc: umask(2) cannot read it without setting it, which is not safe with
// other threads. Without /proc: the common umask 022.
mode_t UsualFileMode() {
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray text = status.readAll();
        const qsizetype at = text.indexOf("\nUmask:");
        bool ok = false;
        const uint value =
            at < 0 ? 0
                   : text.mid(at + 7, text.indexOf('\n', at + 1) - at - 7).trimmed().toUInt(&ok, 8);
        if (ok) mask = mode_t(value);
    }
    return 0666 & ~mask;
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

bool IsPlainFileName(const QString& name) {
    return IsPlainFileNameBytes(QFile::encodeName(name));
}

bool IsPlainFileNameBytes(const QByteArray& name) {
    // A name of our own partial files would be taken by the next receive for an abandoned one.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\0') && !IsPartialFileName(name);
}

std::optional<QByteArray> FreeStoredName(const QString& dir, const QByteArray& name) {
    const int dirFd =
        ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return std::nullopt;
    std::optional<QByteArray> free;
    for (int n = 0; n < kMaxStoredNames && !free; ++n) {
        const QByteArray candidate = CandidateName(name, n);
        struct stat st {};
        if (::fstatat(dirFd, candidate.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT)
            free = candidate;
    }
    ::close(dirFd);
    return free;
}

}  // namespace wp::zmodem
