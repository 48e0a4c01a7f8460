// The hidden files a receive writes into until the file is complete: ".wirepost-<random>.part"
// in the receive directory. The copy that writes one holds an exclusive lock (flock) on it for
// as long as it has it open; the lock goes with the process however it ends, so a partial file
// that nobody holds locked was left by a copy that ended before the file was complete.
//
// Such a leftover is kept for a later call to continue when it carries a record (an extended
// attribute of the file itself) of what it is part of: the name it is stored under, the size
// and modification time the sender's file header gave, and how many of its bytes were synced
// to the disk when the record was written. Everything about these files (their names, the
// lock, the record, what becomes of leftovers and how long they are kept) is kept here.
#pragma once

#include <QByteArray>

namespace wp::zmodem {

// What a kept partial file is part of.
struct PartialRecord {
    QByteArray name;          // the name the complete file is to be stored under
    qint64 size = -1;         // from the sender's file header
    qint64 modifiedSecs = 0;  // from the sender's file header, 0 = not given
    qint64 verified = 0;      // bytes at the start of the file that are on the disk
    qint64 keptAtSecs = 0;    // Unix time of the record
};

// Kept partial files older than this are removed by the next receive.
inline constexpr qint64 kKeepPartialSecs = 7 * 24 * 3600;
// At most this many are kept in one directory; the oldest beyond them are removed.
inline constexpr int kMaxKeptPartials = 16;

// Creates a new partial file in the directory open as dirFd, locked and open for reading and
// writing; its name in *name. -1 with errno set when none can be made.
int CreatePartialFile(int dirFd, QByteArray* name);

// Syncs the first record.verified bytes of the partial file open as fd to the disk and then
// records them. False when the file system cannot hold the record (the file is then not kept).
bool CheckpointPartialFile(int fd, const PartialRecord& record);
// Takes the record away: the file is being written anew, or is about to get its name.
void ForgetPartialRecord(int fd);
// The record of the partial file open as fd; false when it has none that is sound.
bool ReadPartialRecord(int fd, PartialRecord* record);

// Finds the kept partial file of `wanted` (name, size and time equal; its verified bytes are
// there) in the directory, takes its lock and opens it for reading and writing: the descriptor,
// its name in *partName and its record in *found. Kept partials of the same name that belong
// to another file are removed. -1 when there is none.
int OpenKeptPartialFile(int dirFd, const PartialRecord& wanted, QByteArray* partName,
                        PartialRecord* found);

// Removes the partial files in the directory that no running copy holds and that cannot be
// continued: those without a sound record, those older than kKeepPartialSecs at `nowSecs`, and
// the oldest beyond kMaxKeptPartials. The one place that decides what becomes of leftovers.
void RemoveAbandonedPartialFiles(int dirFd, qint64 nowSecs);

bool IsPartialFileName(const QByteArray& name);

}  // namespace wp::zmodem
