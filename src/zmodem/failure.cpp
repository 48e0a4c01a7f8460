/*
 * Turns a failure kind into the fixed Japanese sentence shown to the user. The switch picks the
 * sentence and decides whether a detail belongs with it, and the detail is appended in one place
 * afterwards. Nothing is stored between calls.
 */
#include "zmodem/failure.h"

namespace wp::zmodem {

QString FailureText(Failure failure, const QString& detail) {
    QString text;
    bool withDetail = false;
    // There is no default case: a Failure value added without a case here would give the user an
    // empty text, even when a detail was passed.
    switch (failure) {
        // Returns at once, so a detail passed along with None is dropped too.
        case Failure::None:
            return {};
        case Failure::PeerSilent:
            text = QStringLiteral("相手からの応答が途絶えました");
            break;
        case Failure::PeerCancelled:
            text = QStringLiteral("相手が転送を取り消しました");
            break;
        case Failure::PeerEnded:
            text = QStringLiteral("相手が転送を途中で終えました");
            break;
        case Failure::PeerCannotRead:
            text = QStringLiteral("相手側でファイルが読めませんでした");
            break;
        case Failure::PeerCannotWrite:
            text = QStringLiteral("相手側でファイルが保存できませんでした");
            break;
        case Failure::LineErrors:
            text = QStringLiteral("回線のエラーが続きました");
            break;
        case Failure::CannotRead:
            text = QStringLiteral("ファイルが読めません");
            withDetail = true;
            break;
        case Failure::CannotWrite:
            text = QStringLiteral("ファイルが書き込めません");
            withDetail = true;
            break;
        // Kept apart from CannotWrite and shown without a detail, as the sentence already names
        // the cause.
        case Failure::DiskFull:
            text = QStringLiteral("ディスクの空きがありません");
            break;
        case Failure::Forbidden:
            text = QStringLiteral("相手が許されない要求を送りました");
            break;
        case Failure::Stopped:
            text = QStringLiteral("転送を中止しました");
            break;
        case Failure::CarrierLost:
            text = QStringLiteral("回線が切断されました");
            break;
        case Failure::PortError:
            text = QStringLiteral("通信ポートに書き込めません");
            withDetail = true;
            break;
        case Failure::NoReceiveDir:
            text = QStringLiteral("受信ディレクトリが作成できません");
            withDetail = true;
            break;
        case Failure::BadName:
            text = QStringLiteral("ファイル名が使えません");
            break;
        case Failure::NoSource:
            text = QStringLiteral("ファイルが開けません");
            withDetail = true;
            break;
        case Failure::SourceChanged:
            text = QStringLiteral("送信中にファイルが変更されました");
            break;
        case Failure::EndedShort:
            text = QStringLiteral("ファイルが予告された大きさより短く終わりました");
            break;
        case Failure::TooLong:
            text = QStringLiteral("相手が予告より大きなファイルを送りました");
            break;
        case Failure::NoProgress:
            text = QStringLiteral("転送が先に進まなくなりました");
            break;
    }
    // CannotRead with the detail "a.txt" gives "ファイルが読めません (a.txt)", and with an empty detail the
    // sentence stands without parentheses. The detail is put into its own small format string, so
    // a percent sign in a path comes out unchanged.
    if (withDetail && !detail.isEmpty()) text += QStringLiteral(" (%1)").arg(detail);
    return text;
}

}  // namespace wp::zmodem
