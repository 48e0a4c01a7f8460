#include "transfer/jobs.h"

#include <functional>

#include "line/modem_control.h"
#include "transfer/conversation.h"

namespace wp {

namespace {
JobOutcome lastOutcome = JobOutcome::NotConnected;

QString Finish(Integer connectResult, const std::function<Integer()>& transfer,
               const QString& interrupted, const QString& complete) {
    QString message;
    if (connectResult == 0) {
        bool failed = transfer() == True;
        lastOutcome = failed ? JobOutcome::Interrupted : JobOutcome::Complete;
        message = failed ? interrupted : complete;
    } else {
        lastOutcome = JobOutcome::NotConnected;
        message = QStringLiteral("接続できませんでした。");
    }
    if (connected != 0) HangUp();
    return message;
}
}  // namespace

QString SendCompleteText() {
    return QStringLiteral("ファイル送信が完了しました。");
}
QString ReceiveCompleteText() {
    return QStringLiteral("ファイル受信が完了しました。");
}

QString SendJob(const SendList& list, qint64 lineWaitMs) {
    // The job sends what was listed when it started: the window's list may change meanwhile
    // (files dropped during the call), and the announcement has already counted it.
    const SendList snapshot = list;
    return Finish(
        Connect(), [&snapshot, lineWaitMs] { return SendFiles(snapshot, lineWaitMs); },
        QStringLiteral("ファイル送信を中断しました。"), SendCompleteText());
}

QString WaitJob(qint64 lineWaitMs) {
    return Finish(
        Connect(), [lineWaitMs] { return ReceiveFiles(lineWaitMs); },
        QStringLiteral("ファイル受信を中断しました。"), ReceiveCompleteText());
}

JobOutcome LastJobOutcome() {
    return lastOutcome;
}

}  // namespace wp
