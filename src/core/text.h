// Byte-oriented text helpers for code page 932 texts.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace wp {

// Formats with a numeric picture such as "#,##0", "###,##0" or "###,###,##0": digits grouped
// by three with ",", at least one digit, a leading "-" for negatives.
QByteArray FormatNumber(qint64 value, QByteArrayView picture);

// Half-width blanks removed at both ends.
QByteArray TrimBlanks(QByteArrayView text);
// Half-width and full-width ("　", 0x81 0x40) blanks removed at both ends, never splitting a
// double-byte character.
QByteArray TrimAllBlanks(QByteArrayView text);

// The leading decimal number of text: blanks before it skipped, an optional sign, digits (with
// "," skipped when skipThousands), stopping at the first other character; no digits gives 0.
// Saturates at +/- 2^62 so that range checks refuse absurd values.
qint64 LeadingNumber(QByteArrayView text, bool skipThousands = false);

// a-z turned into A-Z; double-byte characters unchanged.
QByteArray UpperAscii(QByteArrayView text);

}  // namespace wp
