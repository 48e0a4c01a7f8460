// The names a complete received file may get in the receive directory: its own, or the first
// free "base(n).ext" beside it; how it gets one (never over an existing name); and the mode it
// gets then. Shared by the file sink and the check a receiver makes before a file comes.
#pragma once

#include <sys/types.h>

#include <QByteArray>

namespace wp::zmodem {

// A complete file goes under its name or the first free "base(n).ext" with n below this.
inline constexpr int kMaxStoredNames = 1000;

// The n-th name for `name`: itself for 0, else "base(n).ext".
QByteArray CandidateName(const QByteArray& name, int n);

// Renames `from` to `to` in the directory unless `to` exists; false with errno set otherwise.
bool RenameNoReplace(int dirFd, const QByteArray& from, const QByteArray& to);

// The mode a file made with 0666 gets under this process's umask.
mode_t UsualFileMode();

}  // namespace wp::zmodem
