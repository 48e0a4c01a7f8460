// Why a file transfer failed, in words the user is shown after "送信失敗:" or "受信失敗:".
// The engine's own error text (errorText) says the same for a developer, with details.
#pragma once

#include <QString>

namespace wp::zmodem {

enum class Failure {
    None,
    PeerSilent,       // the peer stopped answering
    PeerCancelled,    // the peer cancelled the transfer
    PeerEnded,        // the peer ended the session or refused the file part way
    PeerCannotRead,   // the sender could not read its file
    PeerCannotWrite,  // the receiver could not store the file
    LineErrors,       // too many damaged blocks in a row
    CannotRead,       // our file could not be read
    CannotWrite,      // our file could not be written
    DiskFull,         // our file could not be written: no space left
    Forbidden,        // the peer asked for something we never do (run a command)
    Stopped,          // stopped on this side (the user, or the program's own stop)
    CarrierLost,      // the line dropped
    PortError,        // the port refused our output
    NoReceiveDir,     // the receive directory is missing and cannot be made
    BadName,          // the file name cannot be used
    NoSource,         // the file to send cannot be opened
    SourceChanged,    // the file being sent changed while it was read
    EndedShort,       // the file ended before the size its header announced
    TooLong,          // the sender sent more than the size its header announced
    NoProgress,       // the peer keeps talking, but the file does not move on
};

// The user's text for a failure; `detail` (a path or a system error) is added where it helps.
QString FailureText(Failure failure, const QString& detail = {});

}  // namespace wp::zmodem
