#include "line/handshake.h"

#include "core/message.h"
#include "line/line_primitives.h"

namespace wp {

namespace {

// Each side sends its own line at once and then looks for the other's, which may already
// have arrived: the search covers everything received since the modem dialogue began.
Integer Handshake(const QByteArray& ownLine, const QByteArray& peerLine) {
    if (SendLine(ownLine) == True) {
        ShowMessage(QStringLiteral("相手との通信条件が異なっています"), MsgIcon::Exclamation);
        return True;
    }
    // The other side may hang up instead of answering: the wait watches the carrier.
    Integer found = WaitForOnLine(peerLine);
    if (found == kLineCut) {
        ShowMessage(QStringLiteral("回線が突然切断されました"), MsgIcon::Exclamation);
        return True;
    }
    if (found == True) {
        // The wait ran out (not the user's stop): the far end is not this program.
        if (abortFlag == True)
            ShowMessage(QStringLiteral("中断しました"));
        else
            ShowMessage(
                QStringLiteral("中断しました\r\n理由: 相手から %1 が届きません (相手は WirePost "
                               "ではありません)")
                    .arg(QString::fromLatin1(peerLine)));
        return True;
    }
    // Whatever the other side put after the colon is accepted; the next read starts on a
    // fresh line. A stop during that read still ends the handshake: nothing more is said.
    ReadLine(QByteArray());
    if (abortFlag == True) {
        ShowMessage(QStringLiteral("中断しました"));
        return True;
    }
    return 0;
}

}  // namespace

Integer HandshakeAsCaller() {
    return Handshake(programTag + "/CLIENT:", programTag + "/HOST:");
}

Integer HandshakeAsAnswerer() {
    return Handshake(programTag + "/HOST:", programTag + "/CLIENT:");
}

}  // namespace wp
