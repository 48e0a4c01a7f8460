// Byte-oriented text helpers for code page 932 texts.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

class QIODevice;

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

// The longest line the program's own text files need; longer lines are not taken as they are.
inline constexpr int kMaxTextLineBytes = 4096;

// Reads one line of a text file into *line, less the LF or CR LF that ends it (a last line
// without a line end counts). A line longer than maxBytes is given cut to its first maxBytes
// bytes (at a character boundary) with *overlong set; the rest of it is skipped without being
// kept, so a file without line ends costs no more memory than one line. False at the end.
bool ReadTextLine(QIODevice& file, QByteArray* line, bool* overlong = nullptr,
                  int maxBytes = kMaxTextLineBytes);

}  // namespace wp
