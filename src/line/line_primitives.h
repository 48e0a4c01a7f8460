// Everything the program reads from or writes to the line is text, handled here. Received
// characters are normalised into one received text (every line ends with CR LF) with a read
// position; once a connection is complete, each complete line is routed at once: message
// lines ("@...") to the message text, other lines to cmdBuf for the transfer conversation.
// All waits process pending events on every pass and end when abortFlag is set.
#pragma once

#include <QByteArray>

#include "core/globals.h"

namespace wp {

// The received text (hidden in the communication window) and the message text shown there,
// as code page 932 bytes.
inline QByteArray txtTerm;
inline QByteArray txtMes;

// Size rule of both texts: at 16000 bytes or more, the first 4000 are removed before more is
// added.
inline constexpr int kTextLimitBytes = 16000;
inline constexpr int kTextCutBytes = 4000;
// cmdBuf is fed by the peer: beyond this many bytes its oldest lines are dropped.
inline constexpr int kCmdBufLimitBytes = 64 * 1024;

inline constexpr int kReplySeconds = 60;  // WaitFor, WaitForEither, WaitSent
inline constexpr int kLineSeconds = 10;   // ReadLine without progress

Integer SendLine(const QByteArray& text);
void WaitSent();
void Pause(int seconds);
Integer WaitFor(const QByteArray& text);
Integer WaitForEither(const QByteArray& first, const QByteArray& second);
QByteArray ReadLine(const QByteArray& stopText);
void SkipReceived();
void ReceiveInput();
void ShowMessages();

// Clears both texts, the carried lead byte and the indicator state (program start, tests).
void ResetLineText();

}  // namespace wp
