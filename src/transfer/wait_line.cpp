/*
 * Holds the two blocking loops under the file conversations: one waits for a text line, the other
 * for the end of a file transfer. Both run ProcessEvents as they turn, so input and the user's
 * abort can take effect meanwhile. WaitLine also returns an empty array when the call ends, so
 * callers check CallEnded() before trusting an empty result.
 */
#include "core/message.h"
#include "core/wait_clock.h"
#include "line/line_primitives.h"
#include "line/modem_control.h"
#include "line/serial_comm.h"
#include "transfer/call_progress.h"
#include "transfer/conversation.h"

namespace wp {

QByteArray WaitLine(const QByteArray& prefix, qint64 lineWaitLimitMs) {
    const qint64 start = NowMs();
    while (abortFlag != True) {
        qsizetype e = cmdBuf.indexOf("\r\n");
        if (e >= 0) {
            QByteArray line = cmdBuf.left(e);
            // The line is consumed even when it does not match; whatever follows its CRLF stays
            // for the next pass or call.
            cmdBuf.remove(0, e + 2);
            if (line.startsWith(prefix)) return line.mid(prefix.size());
            if (line.startsWith("OFFLINE/") && connected == 1) {
                HangUp();
                ShowMessage(QStringLiteral("相手が回線を切断しました"));
                return {};
            }
        }
        if (!comLine().Carrier() && connected == 1 && CarrierLostForGood()) {
            // The user may have disconnected during the grace: that hang-up is not a cut.
            if (connected == 0) return {};
            HangUp();
            ShowMessage(QStringLiteral("回線が突然切断されました"));
            return {};
        }
        // The time runs from entry, and other lines do not restart it. A negative limit never
        // expires.
        if (lineWaitLimitMs >= 0 && NowMs() - start >= lineWaitLimitMs && connected == 1) {
            HangUp();
            ShowMessage(
                QStringLiteral(
                    "相手からの応答がありません\r\n理由: %1 秒待っても %2 が届きませんでした")
                    .arg(lineWaitLimitMs / 1000)
                    .arg(QString::fromLatin1(prefix)));
            return {};
        }
        ProcessEvents();
    }
    return {};
}

bool WatchTransfer(int* status, const std::function<void()>& eachPass) {
    SerialComm& line = comLine();
    for (;;) {
        ProcessEvents();
        ReportProgress();
        if (eachPass) eachPass();
        // Statuses 0 and 7 end in success, -1 and 6 in failure. Any other value keeps the loop
        // going, also after an abort.
        int s = line.TransferStatus();
        if (s == 0 || s == 7) {
            *status = s;
            return true;
        }
        if (s == -1 || s == 6) {
            *status = s;
            return false;
        }
        // The engine ends a stalled transfer by its own time limits; the user's abort and a
        // lost carrier end it at once.
        if (abortFlag == True)
            line.AbortTransfer();
        else if (!line.Carrier() && CarrierLostForGood())
            line.AbortTransfer(zmodem::Failure::CarrierLost);
    }
}

}  // namespace wp
