/*
 * Judges a file name given as raw bytes and turns bytes or text into a form fit for display. The
 * name check works on bytes alone and never decodes them, so a name in any coding can pass. The
 * display side decodes UTF-8 strictly, one sequence at a time, and escapes whatever fails to
 * decode or is not printable. Nothing here keeps state between calls.
 */
#include "offered_name.h"

#include <QChar>
#include <QList>
#include <algorithm>

#include "zmodem/partial_files.h"

namespace wp::zmodem {
namespace {

// Characters a terminal shows as they are: printable, and not a line or paragraph separator
// (which some terminals take for a line end).
bool Shown(char32_t c) {
    return QChar::isPrint(c) && QChar::category(c) != QChar::Separator_Line &&
           QChar::category(c) != QChar::Separator_Paragraph;
}

// The length of the well-formed UTF-8 sequence at p (n bytes left) and its code point in *c;
// 0 when the bytes there are not one.
int Utf8Sequence(const unsigned char* p, qsizetype n, char32_t* c) {
    const unsigned char b = p[0];
    int len = 0;
    char32_t cp = 0, least = 0;
    if (b < 0x80) {
        *c = b;
        return 1;
    }
    // C0 and C1 could only start overlong forms, and F5 upwards would exceed 0x10FFFF, so neither
    // range is a lead byte.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2, cp = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, cp = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, cp = b & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past Unicode: E0 80 AF gives 0x2F, below the
    // 0x800 that three bytes must reach.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *c = cp;
    return len;
}

void AppendHex(QString& out, unsigned char b) {
    out += QStringLiteral("\\x%1").arg(uint(b), 2, 16, QLatin1Char('0'));
}

}  // namespace

NameCheck CheckOfferedName(QByteArrayView offered, qsizetype maxBytes) {
    const qsizetype slash = offered.lastIndexOf('/');
    // Without a slash the index is -1, so the slice starts at 0 and keeps the whole name.
    const QByteArray name = offered.sliced(slash + 1).toByteArray();
    const auto refused = [](const char* why) { return NameCheck{{}, QString::fromUtf8(why)}; };
    if (name.isEmpty() || name == "." || name == "..") return refused("no file name");
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return refused("a control character in the name");
    if (name.size() > maxBytes) {
        return NameCheck{{}, QStringLiteral("the name is longer than %1 bytes").arg(maxBytes)};
    }
    if (IsPartialFileName(name)) return refused("the name of a partial file");
    return NameCheck{name, {}};
}

QString PrintableBytes(QByteArrayView bytes) {
    QString out;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t c = 0;
        const int len = Utf8Sequence(p + i, bytes.size() - i, &c);
        if (c == '\\' && len == 1) {
            out += QStringLiteral("\\\\");
        } else if (len > 0 && Shown(c)) {
            out += QString::fromUcs4(&c, 1);
        } else {
            // An unprintable character has all its bytes escaped (U+2028 becomes \xE2\x80\xA8); a
            // malformed start costs one byte, so E3 41 gives \xE3A.
            for (int k = 0; k < std::max(len, 1); ++k) AppendHex(out, p[i + k]);
        }
        i += std::max(len, 1);
    }
    return out;
}

QString PrintableText(const QString& text) {
    QString out;
    // Going by code points keeps a surrogate pair together. Backslashes stay single, so text
    // already escaped by PrintableBytes passes unchanged.
    for (const char32_t c : text.toUcs4()) {
        if (Shown(c))
            out += QString::fromUcs4(&c, 1);
        else
            out += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
    }
    return out;
}

}  // namespace wp::zmodem
