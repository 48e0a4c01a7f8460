// Everything the program reads from or writes to the line is text, handled here. Received
// characters are normalised into one received text (every line ends with CR LF) with a read
// position; once a connection is complete, each complete line is routed at once: message
// lines ("@...") to the message text, other lines to cmdBuf for the transfer conversation.
// All waits process pending events on every pass and end when abortFlag is set.
#pragma once

#include <QByteArray>
#include <QList>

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
// Carrier must stay off this long before the line counts as cut.
inline constexpr qint64 kCarrierGraceMs = 1000;

Integer SendLine(const QByteArray& text);
void WaitSent();
void Pause(int seconds);
Integer WaitFor(const QByteArray& text);
Integer WaitForEither(const QByteArray& first, const QByteArray& second);
// Waits for any of texts: the index of the one found (when several have arrived, the last in
// the list wins), True on time-out or abort.
Integer WaitForAny(const QList<QByteArray>& texts);
// WaitFor on a connected line: 0 found, True on time-out or abort, kLineCut when the carrier
// went off and stayed off for the grace.
inline constexpr Integer kLineCut = 1;
Integer WaitForOnLine(const QByteArray& text);
// Called once the carrier was seen off: waits out the grace, processing events, and tells
// whether it is still off. An abort during the grace ends it early with false: whoever set
// abortFlag has ended the call already.
bool CarrierLostForGood();
QByteArray ReadLine(const QByteArray& stopText);
void SkipReceived();
void ReceiveInput();
void ShowMessages();
// Shows the local lines waiting in localMsg at once, also before the session is on (the
// address a receiver waits on); the received text is left for its routing.
void ShowLocalLines();

// Clears both texts, the carried lead byte and the indicator state (program start, tests).
void ResetLineText();

}  // namespace wp
