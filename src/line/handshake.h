// The lines that belong to the connection itself: the tag lines by which the two copies
// recognise each other, and the notices shown to the other user.
#pragma once

#include <QByteArray>

#include "core/globals.h"

namespace wp {

// Eight single-byte characters that every copy sends identically.
inline const QByteArray programTag = QByteArrayLiteral("WIREPOST");

// Both return 0 when the other copy answered, True after the message of the failing step.
Integer HandshakeAsCaller();
Integer HandshakeAsAnswerer();

}  // namespace wp
