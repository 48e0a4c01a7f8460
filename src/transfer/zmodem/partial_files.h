// The hidden files a receive writes into until the file is complete: ".wirepost-<random>.part"
// in the receive directory. The copy that writes one holds an exclusive lock (flock) on it for
// as long as it has it open; the lock goes with the process however it ends, so a partial file
// that nobody holds locked was left by a copy that was killed. Everything about these files
// (their names, the lock, what happens to leftovers) is kept here.
#pragma once

#include <QByteArray>

namespace wp::zmodem {

// Creates a new partial file in the directory open as dirFd, locked and open for writing; its
// name in *name. -1 with errno set when none can be made.
int CreatePartialFile(int dirFd, QByteArray* name);

// Removes the partial files in the directory that no running copy holds: what a killed
// receiver left. The one place that decides what becomes of leftovers.
void RemoveAbandonedPartialFiles(int dirFd);

bool IsPartialFileName(const QByteArray& name);

}  // namespace wp::zmodem
