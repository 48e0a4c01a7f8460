// The work behind the main window's send and wait buttons, shared by the windows and the
// headless mode.
#pragma once

#include <QString>

#include "core/send_list.h"
#include "transfer/conversation.h"

namespace wp {

// Connects (callMode must already be 1 and dialNumber chosen), sends the list, hangs up if
// still connected, and returns the closing message to show. `lineWaitMs`: how long each wait
// for the peer's next line lasts (kNoLineLimit: until the user or the peer ends the call).
QString SendJob(const SendList& list, qint64 lineWaitMs = kNoLineLimit);

// Waits for a call (callMode must already be 2), receives, hangs up if still connected, and
// returns the closing message to show.
QString WaitJob(qint64 lineWaitMs = kNoLineLimit);

enum class JobOutcome { Complete, Interrupted, NotConnected };
// How the last SendJob or WaitJob ended.
JobOutcome LastJobOutcome();

// The closing messages of a complete job.
QString SendCompleteText();
QString ReceiveCompleteText();

}  // namespace wp
