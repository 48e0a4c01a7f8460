/*
 * Turns the serial component's last failure into one line for local display, with the caller's
 * detail replacing the component's error text.
 */
#include "core/cp932.h"
#include "line/serial_comm.h"
#include "transfer/conversation.h"

namespace wp {

QByteArray TransferFailureLine(const QString& detail) {
    const SerialComm& line = comLine();
    const QString reason = zmodem::FailureText(
        line.TransferFailure(), detail.isEmpty() ? line.TransferErrorText() : detail);
    if (reason.isEmpty()) return {};
    return "@" + Sjis(u"理由:") + Sjis(reason) + CRLF;
}

}  // namespace wp
