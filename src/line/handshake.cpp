#include "line/handshake.h"

#include <algorithm>

#include "core/message.h"
#include "line/line_primitives.h"
#include "line/serial_comm.h"
#include "zmodem/wire.h"

namespace wp {

namespace {

// Each side sends its own line at once and then looks for the other's, which may already
// have arrived: the search covers everything received since the modem dialogue began.
Integer Handshake(const QByteArray& ownLine, const QByteArray& peerLine,
                  QByteArray* peerRest = nullptr) {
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
    const QByteArray rest = ReadLine(QByteArray());
    if (peerRest) *peerRest = rest;
    if (abortFlag == True) {
        ShowMessage(QStringLiteral("中断しました"));
        return True;
    }
    return 0;
}

}  // namespace

Integer HandshakeAsCaller() {
    QByteArray rest;
    const Integer result = Handshake(programTag + "/CLIENT:", programTag + "/HOST:", &rest);
    if (result == 0) comLine().PeerOffered(ReceiverOfferFromText(rest));
    return result;
}

Integer HandshakeAsAnswerer() {
    return Handshake(programTag + "/HOST:" + ReceiverOfferText(comLine().OwnReceiveOffer()),
                     programTag + "/CLIENT:");
}

QByteArray ReceiverOfferText(const zmodem::PipelineOffer& offer) {
    const auto* bytes = reinterpret_cast<const char*>(offer.data());
    return "ZRINIT:" + QByteArray(bytes, qsizetype(offer.size())).toHex();
}

std::optional<zmodem::PipelineOffer> ReceiverOfferFromText(QByteArrayView text) {
    static constexpr QByteArrayView kPrefix = "ZRINIT:";
    constexpr qsizetype kDigits = 2 * qsizetype(std::tuple_size_v<zmodem::PipelineOffer>);
    if (text.size() != kPrefix.size() + kDigits || !text.startsWith(kPrefix)) return std::nullopt;
    const QByteArrayView digits = text.sliced(kPrefix.size());
    const auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    if (!std::all_of(digits.begin(), digits.end(), isHex)) return std::nullopt;
    const QByteArray bytes = QByteArray::fromHex(digits.toByteArray());
    zmodem::PipelineOffer offer{};
    std::copy(bytes.begin(), bytes.end(), offer.begin());
    if (!(offer[zmodem::kZF1] & zmodem::kRinitPipeline)) return std::nullopt;
    return offer;
}

}  // namespace wp
