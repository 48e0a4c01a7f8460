#include <QFileInfo>

#include "core/cp932.h"
#include "core/message.h"
#include "core/text.h"
#include "line/line_primitives.h"
#include "line/serial_comm.h"
#include "transfer/call_progress.h"
#include "transfer/conversation.h"

namespace wp {

namespace {
void Warn(const QString& text) {
    ShowMessage(text, MsgIcon::Exclamation);
}
QString Crlf() {
    return QString::fromLatin1(CRLF);
}

// The exact bytes of the list as the files are now (the progress shows them; the line
// announces kilobytes).
qint64 ExactBytes(const SendList& list) {
    qint64 bytes = 0;
    for (const SendEntry& entry : list.entries()) bytes += QFileInfo(entry.path).size();
    return bytes;
}
// The transfer facility refused the file. A failure is shown at once, with its reason: the
// hang-up that follows ends the routing of received text, which would otherwise show it.
Integer CannotSend() {
    localMsg += "@" + Sjis(u"送信不可") + CRLF;
    localMsg += TransferFailureLine();
    ShowMessages();
    return True;
}
}  // namespace

Integer SendFiles(const SendList& list, qint64 lineWaitMs) {
    CallProgressScope progress(true);
    progress.announce(int(list.count()), list.totalKB(), ExactBytes(list));
    Pause(1);
    if (CallEnded()) return True;
    QByteArray count = QByteArray::number(list.count());
    if (SendLine("FILES:" + count) == True) {
        Warn(QStringLiteral("送信エラー") + Crlf() + QStringLiteral("FILES:") +
             QString::fromLatin1(count));
        return True;
    }
    QByteArray total = QByteArray::number(list.totalKB());
    if (SendLine("BYTES:" + total) == True) {
        Warn(QStringLiteral("送信エラー") + Crlf() + QStringLiteral("BYTES:") +
             QString::fromLatin1(total));
        return True;
    }
    ReceiveInput();
    QByteArray ready = WaitLine("READY/", lineWaitMs);
    if (CallEnded()) return True;
    if (!ready.isEmpty()) {
        Warn(QStringLiteral("受信エラーREADY/"));
        return True;
    }
    for (const SendEntry& entry : list.entries()) {
        if (CallEnded()) return True;
        if (SendLine("UPLOAD/") == True) {
            Warn(QStringLiteral("送信エラー:UPLOAD/"));
            return True;
        }
        const QByteArray& name = entry.name;
        if (SendLine("File:" + name) == True) {
            Warn(QStringLiteral("送信エラー"));
            return True;
        }
        // The receiver's first protocol bytes come right behind its "GO!": the text routing
        // must leave them to the transfer.
        comLine().TransferInputAfterLine("GO!");
        if (SendLine("Size:" + FormatNumber(entry.kb, "#,##0") + "KB") == True) {
            Warn(QStringLiteral("送信エラー"));
            return True;
        }
        // A receiver that offered it in the file before takes the file header right behind
        // "Size:": the header does not wait for "GO!", which saves a round trip per file.
        const bool ahead = comLine().PeerTakesFileAhead();
        if (ahead && !comLine().StartSendAhead(entry.path)) return CannotSend();
        QByteArray go = WaitLine("GO!", lineWaitMs);
        if (CallEnded()) return True;
        if (!go.isEmpty()) {
            Warn(QStringLiteral("受信エラーGO!"));
            return True;
        }
        // The peer's protocol bytes that came with or right after the last line may already
        // sit in the received text as an unfinished line; they must not start the next line.
        SkipReceived();
        if (!ahead && !comLine().SetSendFilePath(entry.path)) return CannotSend();
        progress.beginFile(FromCp932(name), entry.kb);
        int status = 0;
        if (!WatchTransfer(&status)) {
            localMsg += "@" + Sjis(u"送信失敗:") + QByteArray::number(status) + CRLF;
            localMsg += TransferFailureLine();
            ShowMessages();
            return True;
        }
        localMsg += "@" + Sjis(u"送信完了") + CRLF;
        if (comLine().TransferAlreadyPresent())
            localMsg +=
                "@" + Sjis(u"相手に同じファイルが既にあるため送りませんでした: ") + name + CRLF;
        comLine().ReleaseTextAfterTransfer();
        progress.fileDone();
    }
    return False;
}

}  // namespace wp
