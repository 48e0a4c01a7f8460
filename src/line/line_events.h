// What the program does with each event of the serial component: received characters are
// taken in, status changes and transfer activity show in the event label, errors are shown
// with OK and Cancel (Cancel closes the port).
#pragma once

#include <QString>

namespace wp {

void HandleLineEvent(int code);
// The label caption of a status code, or empty for an error code.
QString LineEventCaption(int code);
// The error text of a code that is not a status code.
QString LineEventErrorText(int code);
// Connects HandleLineEvent to comLine's line event.
void InstallLineEventHandler();

}  // namespace wp
