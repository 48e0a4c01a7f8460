// The texts that show a transfer's progress beside the message lines: the running file's
// share, bytes, rate and time left, and the whole call's share. Never sent on the line and
// never written into the message box.
#pragma once

#include <QString>

#include "zmodem/transfer_progress.h"

namespace wp {

struct CallFigures;

// "42% 318KB/752KB 3.6KB/s 残り 02:01". What is not known is left out: the share and the
// total without a size, the rate and the time in the first seconds; the time shows
// "残り --:--" while nothing moves.
QString FileProgressText(const zmodem::TransferFigures& file);

// "25% 1/2ファイル 318KB/1,237KB": the call's share of the announced bytes, the files done
// of the announced files, the bytes done of the total.
QString CallProgressText(const CallFigures& call);

// Kilobytes as the send list counts them (a started kilobyte counts), grouped by three.
QString KilobyteText(qint64 bytes);
// "3.6KB/s", "0.4KB/s", "1,234KB/s".
QString RateText(qint64 bytesPerSecond);
// "02:01", "1:02:03".
QString TimeLeftText(qint64 seconds);

}  // namespace wp
