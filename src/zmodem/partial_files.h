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
//
// A receive directory may be one that other users can write to. A leftover is taken up only
// when nobody else can have put it there or written it: a regular file (opened without
// following a link) owned by this user, with no other name, writable by nobody else. Anything
// else under a partial's name that nobody holds is removed (the name only: a link is never
// followed), and the file comes from byte 0. Partials are made readable and writable by their
// owner only; the complete file gets the usual mode when it gets its name.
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
inline constexpr qint64 kKeepPartialSecs = qint64{7} * 24 * 3600;
// At most this many are kept in one directory; the oldest beyond them are removed.
inline constexpr int kMaxKeptPartials = 16;
// Kept partials together hold at most this share of the room they and the free space make up
// (the room a receive would have without them): whatever the disk, a next receive finds at
// least as much free as they hold, and a partial never fills a small disk for a week.
inline constexpr int kKeptPartialsPercentOfRoom = 50;

// Creates a new partial file in the directory open as dirFd, locked and open for reading and
// writing, readable by its owner only; its name in *name. -1 with errno set when none can be
// made.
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
// continued: those that are not ours to take up, those without a sound record, those older
// than kKeepPartialSecs at `nowSecs`, the oldest beyond kMaxKeptPartials, and the oldest
// beyond kKeptPartialsPercentOfRoom. A record dated after `nowSecs` (the clock was set back, or
// it lies) is dated `nowSecs` from then on, so that it ages like any other. The one place that
// decides what becomes of leftovers.
void RemoveAbandonedPartialFiles(int dirFd, qint64 nowSecs);

// After the caller recorded its own partial (open as ownFd, held by it) to keep it: removes
// the oldest other kept partials while all of them together hold more than
// kKeptPartialsPercentOfRoom. False when the caller's own one alone is beyond it: the caller
// removes it.
bool RoomForKeptPartial(int dirFd, int ownFd);

// The disk is full while a partial is written: removes the oldest partial that another call
// kept (never one a running copy holds). False when there is none left to remove.
bool RemoveOldestKeptPartial(int dirFd);

// Whether the partial file open as fd is one this user may take up: see the head of this file.
bool OursToTakeUp(int fd);

bool IsPartialFileName(const QByteArray& name);

}  // namespace wp::zmodem
