// How wirepost-zmodem turns the name a sender offers into the name it stores the file under, and
// how it shows bytes that came from a peer on a terminal. Pure functions, tested and fuzzed
// alone (fuzz/fuzz_offered_name.cpp).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace wp::zmodem {

// The longest name in bytes that common Linux file systems take (NAME_MAX); the tool asks the
// receive directory's own file system and uses this when it cannot tell.
inline constexpr qsizetype kLongestName = 255;

struct NameCheck {
    QByteArray name;  // the name to store under, its bytes as they came; empty when refused
    QString refusal;  // why the offered name cannot be used; empty when it can
    bool ok() const { return refusal.isEmpty(); }
};

// The offered name (the ZFILE name, up to its NUL) cut to the part after its last '/'. Refused
// when that is empty, "." or "..", holds a control byte (below 0x20, or 0x7F: the program
// refuses those too, and they would reach a terminal with every listing), is longer than
// `maxBytes`, or is a name of the receiver's partial files. Nothing else about the bytes is
// judged: Shift_JIS, UTF-8 or any other coding is stored as it came.
NameCheck CheckOfferedName(QByteArrayView offered, qsizetype maxBytes = kLongestName);

// `bytes` as text that a terminal shows and never acts on: printable UTF-8 characters as they
// are, a backslash doubled, every other byte (controls, escape sequences, bytes that are not
// UTF-8) as \xHH.
QString PrintableBytes(QByteArrayView bytes);

// `text` with every character that is not printable (controls, format characters, line and
// paragraph separators) as \u{HHHH}; the last guard before a message reaches standard error.
QString PrintableText(const QString& text);

}  // namespace wp::zmodem
