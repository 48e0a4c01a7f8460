#include "core/cp932.h"
#include "core/message.h"
#include "core/text.h"
#include "line/line_primitives.h"
#include "line/serial_comm.h"
#include "transfer/conversation.h"

namespace wp {

namespace {
void Warn(const QString& text) { ShowMessage(text, MsgIcon::Exclamation); }
QString Crlf() { return QString::fromLatin1(CRLF); }
}  // namespace

Integer SendFiles(const SendList& list) {
    Pause(1);
    if (CallEnded()) return True;
    QByteArray count = QByteArray::number(list.count());
    if (SendLine("FILES:" + count) == True) {
        Warn(QStringLiteral("送信エラー") + Crlf() + QStringLiteral("FILES:") + QString::fromLatin1(count));
        return True;
    }
    QByteArray total = QByteArray::number(list.totalKB());
    if (SendLine("BYTES:" + total) == True) {
        Warn(QStringLiteral("送信エラー") + Crlf() + QStringLiteral("BYTES:") + QString::fromLatin1(total));
        return True;
    }
    ReceiveInput();
    QByteArray ready = WaitLine("READY/");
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
        QByteArray name = FileNamePart(Sjis(entry.path));
        if (SendLine("File:" + name) == True) {
            Warn(QStringLiteral("送信エラー"));
            return True;
        }
        if (SendLine("Size:" + FormatNumber(entry.kb, "#,##0") + "KB") == True) {
            Warn(QStringLiteral("送信エラー"));
            return True;
        }
        QByteArray go = WaitLine("GO!");
        if (CallEnded()) return True;
        if (!go.isEmpty()) {
            Warn(QStringLiteral("受信エラーGO!"));
            return True;
        }
        // The peer's protocol bytes that came with or right after the last line may already
        // sit in the received text as an unfinished line; they must not start the next line.
        SkipReceived();
        if (!comLine().SetSendFilePath(entry.path)) {
            localMsg += "@" + Sjis(u"送信不可") + CRLF;
            return True;
        }
        int status = 0;
        if (!WatchTransfer(&status)) {
            localMsg += "@" + Sjis(u"送信失敗:") + QByteArray::number(status) + CRLF;
            return True;
        }
        localMsg += "@" + Sjis(u"送信完了") + CRLF;
    }
    return False;
}

}  // namespace wp
