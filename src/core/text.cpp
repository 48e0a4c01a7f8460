// Byte-oriented helpers for code page 932 texts: number pictures, trimming, the numeric read
// of the settings files and the bounded line reader of the program's text files.
#include "core/text.h"

#include <QIODevice>

#include "core/cp932.h"

namespace wp {

namespace {

constexpr qint64 kNumberLimit = qint64(1) << 62;
constexpr char kFullBlankLead = '\x81';
constexpr char kFullBlankTrail = '\x40';

// Width in bytes of the character that starts at text[i]: 2 for a lead byte with a byte after
// it, else 1 (a lead byte at the very end stands alone).
qsizetype CharWidth(QByteArrayView text, qsizetype i) {
    return IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

bool IsFullBlankAt(QByteArrayView text, qsizetype i) {
    return i + 1 < text.size() && text[i] == kFullBlankLead && text[i + 1] == kFullBlankTrail;
}

// The picture's shape: how many digits it always shows and whether it groups them by three.
struct Picture {
    int minDigits = 1;
    bool grouped = false;
};

Picture ParsePicture(QByteArrayView picture) {
    Picture shape;
    shape.minDigits = 0;
    for (char c : picture) {
        if (c == '0') ++shape.minDigits;
        if (c == ',') shape.grouped = true;
    }
    if (shape.minDigits == 0) shape.minDigits = 1;
    return shape;
}

}  // namespace

QByteArray FormatNumber(qint64 value, QByteArrayView picture) {
    const Picture shape = ParsePicture(picture);
    // The magnitude as unsigned, so that the smallest qint64 needs no special case.
    quint64 magnitude = value < 0 ? 0 - static_cast<quint64>(value) : static_cast<quint64>(value);
    QByteArray digits = QByteArray::number(magnitude);
    if (digits.size() < shape.minDigits) digits.prepend(shape.minDigits - digits.size(), '0');
    QByteArray text;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (shape.grouped && i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    if (value < 0) text.prepend('-');
    return text;
}

QByteArray TrimBlanks(QByteArrayView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    return text.sliced(begin, end - begin).toByteArray();
}

QByteArray TrimAllBlanks(QByteArrayView text) {
    // Walk character by character: a byte 0x40 or 0x20 at the end may be the second half of a
    // double-byte character, so the end cannot be trimmed by looking at bytes from the back.
    qsizetype begin = -1;
    qsizetype end = 0;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype width = CharWidth(text, i);
        bool blank = text[i] == ' ' || IsFullBlankAt(text, i);
        if (!blank) {
            if (begin < 0) begin = i;
            end = i + width;
        }
        i += width;
    }
    if (begin < 0) return QByteArray();
    return text.sliced(begin, end - begin).toByteArray();
}

qint64 LeadingNumber(QByteArrayView text, bool skipThousands) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == ',' && skipThousands) continue;
        if (c < '0' || c > '9') break;
        int digit = c - '0';
        if (value > (kNumberLimit - digit) / 10) {
            value = kNumberLimit;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

QByteArray UpperAscii(QByteArrayView text) {
    QByteArray upper = text.toByteArray();
    for (qsizetype i = 0; i < upper.size();) {
        qsizetype width = CharWidth(upper, i);
        if (width == 1 && upper[i] >= 'a' && upper[i] <= 'z') upper[i] = upper[i] - 'a' + 'A';
        i += width;
    }
    return upper;
}

bool ReadTextLine(QIODevice& file, QByteArray* line, bool* overlong, int maxBytes) {
    if (overlong) *overlong = false;
    line->clear();
    if (file.atEnd()) return false;
    // Room for the longest line and its CR LF (readLine keeps one byte of its limit for a
    // terminating NUL); anything more is an overlong line.
    QByteArray chunk = file.readLine(qint64(maxBytes) + 3);
    if (chunk.isEmpty() && file.atEnd()) return false;
    bool ended = chunk.endsWith('\n');
    if (ended) chunk.chop(1);
    if (chunk.endsWith('\r') && (ended || file.atEnd())) chunk.chop(1);
    bool tooLong = chunk.size() > maxBytes;
    // Skip the rest of an overlong line in bounded pieces.
    while (!ended && !file.atEnd()) {
        tooLong = true;
        QByteArray rest = file.readLine(qint64{64} * 1024);
        if (rest.isEmpty()) break;
        ended = rest.endsWith('\n');
    }
    if (tooLong) chunk = CutBytes(chunk, maxBytes);
    if (overlong) *overlong = tooLong;
    *line = std::move(chunk);
    return true;
}

}  // namespace wp
