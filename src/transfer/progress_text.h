// The texts that show a transfer's progress beside the message lines: the running file's
// share, bytes, rate and time left. Never sent on the line and never written into the
// message box.
#pragma once

#include <QString>

#include "zmodem/transfer_progress.h"

namespace wp {

// "42% 318KB/752KB 3.6KB/s 残り 02:01". What is not known is left out: the share and the
// total without a size, the rate and the time in the first seconds; the time shows
// "残り --:--" while nothing moves.
QString FileProgressText(const zmodem::TransferFigures& file);

// Kilobytes as the send list counts them (a started kilobyte counts), grouped by three.
QString KilobyteText(qint64 bytes);
// "3.6KB/s", "0.4KB/s", "1,234KB/s".
QString RateText(qint64 bytesPerSecond);
// "02:01", "1:02:03".
QString TimeLeftText(qint64 seconds);

}  // namespace wp
