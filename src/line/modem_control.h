// Port set-up, the modem dialogue, placing and answering a call, and hanging up.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "core/globals.h"

namespace wp {

// Configures comLine from the line settings; reports its own errors. Does not open the port.
// The port of a call that dials an address (callMode 1) is the network modem when the port's
// entry is a device (PortSpecForDial). False when no port could be selected.
bool SetupPort();

// Why number cannot be dialled from the selected port, checked before a call is placed: the
// text of a "理由:" line, or empty when it can be dialled (as far as can be told before
// dialling). Composes the dial string as Connect does (dial type, outside prefix) and uses the
// same port entry (port table, --port, an address through the network modem).
QString DialNumberProblem(const QByteArray& number);

// Lets the user choose the number to dial. 0 with dialNumber set, or True when none was chosen.
Integer ChooseDialNumber();
// Shows the dial selection and returns the chosen number ("" when cancelled). The windowed
// program installs the dial selection dialog here; the headless mode a fixed number.
using DialNumberChooser = std::function<QByteArray()>;
void SetDialNumberChooser(DialNumberChooser chooser);

// Places (callMode 1) or answers (callMode 2) a call and shakes hands with the other copy.
// 0 connected, 1 already connected, True failed or cancelled (a message has been shown).
Integer Connect();

// Whether the last Connect that failed had a call up whose far end never proved to be this
// program (no handshake within the wait, or the line dropped during it): a stray connection,
// after which a receiver without a window waits for the next call.
bool LastCallWasNoWirePostCall();

// Ends the call and resets the session state; does nothing while not connected.
void HangUp();

// The user's stop (a stop signal in the headless mode): a connected call is hung up as by the
// disconnect button; otherwise the wait in progress (the modem's reply, the dial, the wait for
// a call, the handshake) ends at its next check.
void StopCall();

// "(経過時間 hh:mm:ss)" for the elapsed-time label.
QString ElapsedCaption(qint64 elapsedMs);

}  // namespace wp
