// The lines that belong to the connection itself: the tag lines by which the two copies
// recognise each other, and the notices shown to the other user.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

#include "core/globals.h"
#include "zmodem/file_transfer.h"

namespace wp {

// Eight single-byte characters that every copy sends identically.
inline const QByteArray programTag = QByteArrayLiteral("WIREPOST");

// Both return 0 when the other copy answered, True after the message of the failing step.
// The answerer puts what its receiver offers after the colon of its tag line
// (ReceiverOfferText); the caller keeps it for the call (SerialComm::PeerTakesFileAhead), so
// that even the first file header goes right behind "Size:". A peer that puts nothing there,
// or anything else, is answered as before: its first file waits for its "GO!".
Integer HandshakeAsCaller();
Integer HandshakeAsAnswerer();

// "ZRINIT:" and the four flag bytes of the receiver's ZRINIT as eight hex digits, in the order
// its hex header carries them.
QByteArray ReceiverOfferText(const zmodem::PipelineOffer& offer);
// The offer in the rest of a tag line: exactly that text, with the offer to pipeline among the
// flags; nothing otherwise.
std::optional<zmodem::PipelineOffer> ReceiverOfferFromText(QByteArrayView text);

}  // namespace wp
