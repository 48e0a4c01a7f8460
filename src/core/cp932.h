// Code page 932 (Windows-31J) text: the program keeps texts as these bytes and converts to
// Unicode only where a person sees them, and to UTF-8 only for names on the disk.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace wp {

// The double-byte lead-byte test: 0x81-0x9F and 0xE0-0xFC.
constexpr bool IsLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Bytes to Unicode; invalid sequences become U+FFFD.
QString FromCp932(QByteArrayView bytes);
// Bytes to Unicode; nullopt when any sequence is invalid.
std::optional<QString> FromCp932Strict(QByteArrayView bytes);
// Unicode to bytes; nullopt when a character has no code page 932 form. ¥ and ‾ count as
// having none: folding them into a backslash and a tilde would change what a path names.
std::optional<QByteArray> ToCp932(QStringView text);
// As ToCp932, but also nullopt when the bytes would read back as other characters (〜 reads
// back as ～, − as －): for names on the disk that are kept as bytes and opened again later.
std::optional<QByteArray> ToCp932Exact(QStringView text);
// The program's own texts (known to be representable); an unrepresentable character gives "?".
QByteArray Sjis(QStringView text);
// Unicode to bytes, each character that has no code page 932 form (as ToCp932 judges it)
// replaced by `replacement`; those characters, each once and in order, in *lacking.
QByteArray ToCp932Replacing(QStringView text, QByteArrayView replacement,
                            QString* lacking = nullptr);

// The first n bytes of text, less a lead byte that would be cut from its second half.
QByteArray CutBytes(QByteArrayView text, int n);

}  // namespace wp
