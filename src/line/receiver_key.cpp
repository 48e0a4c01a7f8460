/*
 * Tells the user about a receiver key that was not accepted and, if the user agrees, pins it in
 * the phone book. The installed hook asks the question; without a hook, or without a number, the
 * message is only shown and the call stays refused.
 */
#include "line/receiver_key.h"

#include "core/globals.h"
#include "core/message.h"
#include "line/netmodem/phone_book.h"

namespace wp {

namespace {
ReceiverKeyTrust trustHook;
}  // namespace

void SetReceiverKeyTrust(ReceiverKeyTrust trust) {
    // An empty function takes the hook out again, which brings back the plain message.
    trustHook = std::move(trust);
}

QString ReceiverKeyMessage(const DialRefusal& refusal) {
    const QString crlf = QString::fromLatin1(CRLF);
    QString text = refusal.message;
    if (!refusal.reason.isEmpty()) text += crlf + QStringLiteral("理由: ") + refusal.reason;
    text += crlf + QStringLiteral("受信側の指紋: ") + refusal.presentedFingerprint;
    // Without a number there is no line to amend, so the advice is to add one; otherwise it names
    // the number whose third column takes the fingerprint.
    if (refusal.number.isEmpty()) {
        text += crlf + QStringLiteral(
                           "受信側に電話などでこの指紋を確かめ、同じなら NETBOOK.DAT "
                           "に「番号 アドレス 指紋」の行を加えて、その番号をダイヤル"
                           "して下さい");
    } else {
        text += crlf + QStringLiteral(
                           "受信側に電話などでこの指紋を確かめ、同じなら NETBOOK.DAT "
                           "の %1 の行の 3 列目に書いて下さい")
                           .arg(QString::fromLatin1(refusal.number));
    }
    return text;
}

bool OfferToTrustReceiver(const DialRefusal& refusal, const QString& phoneBookPath) {
    const ReceiverKeyQuestion question{ReceiverKeyMessage(refusal), refusal.number,
                                       refusal.presentedFingerprint, refusal.pinnedFingerprint};
    // Only a number has an entry to write the fingerprint into.
    if (!trustHook || refusal.number.isEmpty()) {
        ShowMessage(question.message, MsgIcon::Exclamation);
        return false;
    }
    // The answer comes before any write, so a no leaves the phone book untouched.
    if (!trustHook(question)) return false;
    QString why;
    // Trust counts only once it is stored: if writing fails the result is false, although the user
    // said yes.
    if (!PinFingerprint(phoneBookPath, refusal.number, refusal.presentedFingerprint, &why)) {
        ShowMessage(QStringLiteral("NETBOOK.DAT に指紋を書き込めませんでした") +
                        QString::fromLatin1(CRLF) + QStringLiteral("理由: ") + why,
                    MsgIcon::Exclamation);
        return false;
    }
    return true;
}

}  // namespace wp
