// DIAL.DAT entries: a 16-byte name field filled with full-width blanks, a blank at byte 17 and
// the number from byte 18. The field is cut by bytes, so its last byte is chosen with care: a
// full-width character that would be cut in half there is replaced by a half-width blank, and
// the line stays valid code page 932.
#include "core/dial_list.h"

#include <QFile>

#include "core/atomic_file.h"
#include "core/cp932.h"
#include "core/globals.h"
#include "core/text.h"

namespace wp {

namespace {

constexpr int kNameFieldBytes = 16;
constexpr int kNumberStart = kNameFieldBytes + 1;  // 0-based: byte 18
const QByteArray kFullBlank = QByteArrayLiteral("\x81\x40");

// Drops a lead byte standing alone at the end of text, which would otherwise pair up with
// whatever follows it.
QByteArray WithoutHalfCharacterAtEnd(QByteArrayView text) {
    qsizetype i = 0;
    while (i < text.size()) {
        bool lead = IsLeadByte(static_cast<unsigned char>(text[i]));
        if (lead && i + 1 == text.size()) return text.first(i).toByteArray();
        i += lead ? 2 : 1;
    }
    return text.toByteArray();
}

// An entry is one line of the file: a line break inside it would split it in two.
QByteArray OnOneLine(QByteArray text) {
    text.replace('\r', ' ');
    text.replace('\n', ' ');
    return text;
}

}  // namespace

QByteArray BuildDialEntry(const QByteArray& name, const QByteArray& number) {
    QByteArray field = WithoutHalfCharacterAtEnd(OnOneLine(name));
    for (int i = 0; i < kNameFieldBytes / 2; ++i) field += kFullBlank;
    field = CutBytes(field, kNameFieldBytes);
    if (field.size() < kNameFieldBytes) field += ' ';  // a character cut at byte 16
    return field + ' ' + OnOneLine(number);
}

QByteArray DialEntryName(const QByteArray& entry) {
    // Older lists may hold the first half of a full-width blank at byte 16.
    return TrimAllBlanks(WithoutHalfCharacterAtEnd(
        QByteArrayView(entry).first(qMin<qsizetype>(entry.size(), kNameFieldBytes))));
}

QByteArray DialEntryNumber(const QByteArray& entry) {
    if (entry.size() <= kNumberStart) return QByteArray();
    return TrimAllBlanks(QByteArrayView(entry).sliced(kNumberStart));
}

QString DialFilePath() {
    return ProgramDirPath() + QStringLiteral("DIAL.DAT");
}

bool ReadDialList(QList<QByteArray>* entries) {
    entries->clear();
    QFile file(DialFilePath());
    if (!file.open(QIODevice::ReadOnly)) return false;
    // Entries are short; a line past the bound is garbage and is kept cut to it.
    QByteArray line;
    while (ReadTextLine(file, &line)) entries->append(line);
    return true;
}

bool WriteDialList(const QList<QByteArray>& entries, QString* error) {
    QByteArray content;
    for (const QByteArray& entry : entries) content += OnOneLine(entry) + CRLF;
    return WriteFileAtomically(DialFilePath(), content, error);
}

}  // namespace wp
