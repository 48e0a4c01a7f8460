// The conversation that moves the user's files once two copies are connected: the sender
// announces its list, waits for "READY/", and hands over each file after "GO!"; the receiver
// mirrors it and stores each file in the receive directory. File contents move through the
// serial component's file transfer.
#pragma once

#include <QByteArray>
#include <functional>

#include "core/globals.h"
#include "core/send_list.h"

namespace wp {

// How long a wait for the peer's next line lasts before it hangs up: kNoLineLimit waits until
// the user or the peer ends the call, as the windows do; a run without a window, which has no
// user to press 切断, gives a limit.
inline constexpr qint64 kNoLineLimit = -1;

// True when the transfer was interrupted for any reason, False when every file went through.
// `lineWaitMs`: each wait for the peer's next line (WaitLine).
Integer SendFiles(const SendList& list, qint64 lineWaitMs = kNoLineLimit);
Integer ReceiveFiles(qint64 lineWaitMs = kNoLineLimit);

// The rest of the first received protocol line that begins with prefix, or "" when the wait
// ended without one (abort, the peer's "OFFLINE/", carrier lost, `limitMs` passed: then the
// call is hung up and the reason shown).
QByteArray WaitLine(const QByteArray& prefix, qint64 limitMs = kNoLineLimit);

// True once the call ended under the conversation: the user stopped it, or a wait hung up
// (the peer's "OFFLINE/", a lost carrier; the reason has been shown). A WaitLine result is a
// received line only while this is false, and nothing more is said on the line.
inline bool CallEnded() {
    return abortFlag == True;
}

// The name a received file is stored under: the name the sender announced, whole, less
// trailing blanks, reduced to its last component; empty when it must be refused ("", ".",
// "..", control characters).
QByteArray StoredName(const QByteArray& receivedName);

// The 12-byte display name of a received name: cut to 12 bytes (a half character dropped)
// and filled with blanks.
QByteArray DisplayName(const QByteArray& receivedName);

// The local line that says why the last file transfer failed or was refused ("@理由:" and the
// reason, CR LF), or "" when nothing is known. `detail` goes with reasons that name a file or
// directory.
QByteArray TransferFailureLine(const QString& detail = {});

// Watches the running file transfer until it ends. True on success; the final status in
// *status. The user's abort or a lost carrier ends it as failed. `eachPass` (may be empty)
// is called on every pass while it runs.
bool WatchTransfer(int* status, const std::function<void()>& eachPass = {});

}  // namespace wp
