#include <QFile>
#include <limits>

#include "core/cp932.h"
#include "core/message.h"
#include "core/settings.h"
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
void Local(const QByteArray& line) {
    localMsg += "@" + line + CRLF;
}

// A count is a 16-bit value and sizes are 32-bit values: anything outside is refused like a
// count below 1.
bool InRange(qint64 value, qint64 max) {
    return value >= 1 && value <= max;
}

// The longest file name the file system takes, in bytes of its own (UTF-8) form.
constexpr qsizetype kLongestStoredName = 255;

QByteArray ReasonLine(const QString& reason) {
    return "@" + Sjis(u"理由:") + Sjis(reason) + CRLF;
}

// Starts receiving one file under the name the sender announced; false, with the line that
// says why in *reason, when the name or the start is refused.
bool StartReceiving(const QByteArray& receivedName, QByteArray* reason) {
    const QByteArray stored = StoredName(receivedName);
    const std::optional<QString> name = FromCp932Strict(stored);
    if (stored.isEmpty() || !name) {
        *reason = ReasonLine(zmodem::FailureText(zmodem::Failure::BadName));
        return false;
    }
    if (QFile::encodeName(*name).size() > kLongestStoredName) {
        *reason =
            ReasonLine(zmodem::FailureText(zmodem::Failure::BadName) +
                       QStringLiteral(" (長すぎます: %1 バイトまで)").arg(kLongestStoredName));
        return false;
    }
    const QString dir = ReceiveDirPath();
    if (comLine().SetRecvFilePath(dir + *name)) return true;
    const bool dirFailed = comLine().TransferFailure() == zmodem::Failure::NoReceiveDir;
    *reason = TransferFailureLine(dirFailed ? dir : QString());
    return false;
}

}  // namespace

Integer ReceiveFiles(qint64 lineWaitMs) {
    CallProgressScope progress(false);
    Pause(1);
    ReceiveInput();
    qint64 count = LeadingNumber(WaitLine("FILES:", lineWaitMs));
    if (CallEnded()) return True;
    if (!InRange(count, std::numeric_limits<Integer>::max())) {
        Warn(QStringLiteral("受信エラー") + Crlf() + QStringLiteral("FILES:"));
        return True;
    }
    Local(Sjis(u"受信予定数:") + QByteArray::number(count));
    qint64 size = LeadingNumber(WaitLine("BYTES:", lineWaitMs));
    if (CallEnded()) return True;
    if (!InRange(size, std::numeric_limits<Long>::max())) {
        Warn(QStringLiteral("受信エラー") + Crlf() + QStringLiteral("BYTES:"));
        return True;
    }
    Local(Sjis(u"受信予定サイズ:") + FormatNumber(size, "###,###,##0") + "KB");
    progress.announce(int(count), size);
    ShowMessages();
    if (SendLine("READY/") == True) {
        Warn(QStringLiteral("送信エラー") + Crlf() + QStringLiteral("READY/"));
        return True;
    }
    // A sender that pipelines sends the file header right behind "Size:": it belongs to the
    // transfer, never to the text routing.
    comLine().TransferInputAfterLine("Size:");
    for (qint64 k = 1; k <= count; ++k) {
        QByteArray upload = WaitLine("UPLOAD/", lineWaitMs);
        if (CallEnded()) return True;
        if (!upload.isEmpty()) {
            Warn(QStringLiteral("受信エラー:UPLOAD/"));
            return True;
        }
        // The whole name is stored; the message box shows its first 12 bytes, aligned.
        const QByteArray receivedName = WaitLine("File:", lineWaitMs);
        if (CallEnded()) return True;
        const QByteArray displayName = DisplayName(receivedName);
        qint64 kb = LeadingNumber(WaitLine("Size:", lineWaitMs), true);
        if (CallEnded()) return True;
        if (kb < 0 || kb > std::numeric_limits<Long>::max()) {
            Warn(QStringLiteral("受信エラー") + Crlf() + QStringLiteral("Size:"));
            return True;
        }
        Local(displayName + "/" + FormatNumber(kb, "###,###,##0") + "KB");
        ShowMessages();
        if (SendLine("GO!") == True) {
            Warn(QStringLiteral("送信エラー") + Crlf() + QStringLiteral("GO!"));
            return True;
        }
        // The peer's protocol bytes that came with or right after the last line may already
        // sit in the received text as an unfinished line; they must not start the next line.
        SkipReceived();
        // The receiving side's failure lines are shown at once: the hang-up that follows
        // ends the routing before anything else would show them.
        QByteArray reason;
        if (!StartReceiving(receivedName, &reason)) {
            Local(Sjis(u"受信不可"));
            localMsg += reason;
            ShowMessages();
            return True;
        }
        comLine().TransferInputAfterLine("Size:");  // the next file's, at the end of this one
        progress.beginFile(FromCp932(TrimBlanks(displayName)), kb);
        int status = 0;
        bool resumeShown = false;
        // A file that continues what an earlier call left says so, and from where, as soon as
        // the sender has proved the kept part the same.
        const auto showResume = [&resumeShown] {
            const qint64 from = comLine().TransferResumedFrom();
            if (resumeShown || from < 0) return;
            resumeShown = true;
            Local(Sjis(u"続きから受信します: ") + FormatNumber(from, "###,###,##0") +
                  Sjis(u" バイト目から"));
            ShowMessages();
        };
        if (!WatchTransfer(&status, showResume)) {
            Local(Sjis(u"受信失敗:") + QByteArray::number(status));
            localMsg += TransferFailureLine();
            // What arrived is kept, hidden, for the next call of the same file to continue.
            if (const qint64 kept = comLine().TransferKeptBytes(); kept > 0)
                Local(Sjis(u"受信した ") + FormatNumber(kept, "###,###,##0") +
                      Sjis(u" バイトを次の呼び出しで続けるために残しました"));
            ShowMessages();
            return True;
        }
        Local(Sjis(u"受信完了:"));
        progress.fileDone();
        // Another ZMODEM sender may send a file that shrank while it was sent: it is stored,
        // and said.
        if (const qint64 short_ = comLine().TransferEndedShortAt(); short_ >= 0)
            localMsg += ReasonLine(zmodem::FailureText(zmodem::Failure::EndedShort) +
                                   QStringLiteral(" (%1/%2 バイト)")
                                       .arg(short_)
                                       .arg(comLine().TransferAnnouncedBytes()));
        QString wanted = ReceiveDirPath() + FromCp932(StoredName(receivedName));
        QString stored = comLine().TransferStoredPath();
        if (comLine().TransferAlreadyPresent()) {
            // The same file (name, size and CRC) was already here, from an earlier call.
            Local(Sjis(u"同じファイルが既にあるため受け取りませんでした: ") +
                  StoredName(receivedName));
        } else if (!stored.isEmpty() && stored != wanted) {
            // A file of that name was already there: the new one was stored beside it.
            Local(Sjis(u"保存名:") + Sjis(stored.mid(stored.lastIndexOf(QLatin1Char('/')) + 1)));
        }
        // The sender's next lines may have come with the end of its session: the file's lines
        // are shown first.
        ShowMessages();
        comLine().ReleaseTextAfterTransfer();
    }
    return False;
}

}  // namespace wp
