/*
 * Finds a number's entry in the text of the phone book and can write a fingerprint into it. A
 * lookup first searches the split lines for the number and then parses the one line it found, so a
 * broken entry is reported with its line number instead of being skipped. The variants that take a
 * path read the file and hand its bytes to the same lookup. Pinning runs that lookup too, then
 * edits the raw bytes of the line it names. No state is kept between calls.
 */
#include "line/netmodem/phone_book.h"

#include "core/atomic_file.h"
#include "core/globals.h"
#include "line/netmodem/dial_string.h"
#include "line/netmodem/fingerprint.h"

namespace wp {

namespace {

// A field of a line: where it starts and ends.
struct Field {
    // Byte offsets into the line, end exclusive; positions rather than copies let PinFingerprint
    // replace a field in place.
    qsizetype begin;
    qsizetype end;
};

// "2001  [::1]:6402", with two blanks between, gives {0, 4} and {6, 16}. No field is empty, so the
// byte at begin can be read without a test.
std::vector<Field> FieldsOf(const QByteArray& line) {
    std::vector<Field> fields;
    qsizetype at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        // Blanks at the end of the line stop here; going on would add an empty field.
        if (at >= line.size()) break;
        const qsizetype begin = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        fields.push_back({begin, at});
    }
    return fields;
}

// The fields of the entry: those before the first one that starts a comment.
std::vector<Field> EntryFields(const QByteArray& line) {
    std::vector<Field> fields = FieldsOf(line);
    for (size_t i = 0; i < fields.size(); ++i) {
        // A '#' counts here only as the first byte of a field: "12#4" stays a number, while "#12"
        // turns the rest of the line into a comment.
        if (line[fields[i].begin] == '#') {
            fields.resize(i);
            break;
        }
    }
    return fields;
}

QByteArray Text(const QByteArray& line, const Field& field) {
    return line.mid(field.begin, field.end - field.begin);
}

// The entry of a line that holds number's entry; a reason when it cannot be used.
std::optional<PhoneBookEntry> ParseEntry(const QByteArray& line, const std::vector<Field>& fields,
                                         QString* why) {
    if (fields.size() < 2) {
        *why = QStringLiteral("アドレスがありません");
        return std::nullopt;
    }
    const QString addressText = QString::fromUtf8(Text(line, fields[1]));
    const auto address = ParseHostPort(addressText);
    if (!address) {
        *why = QStringLiteral("アドレス %1 が誤っています (例 192.168.1.20:6401、[::1]:6401)")
                   .arg(addressText);
        return std::nullopt;
    }
    PhoneBookEntry entry{*address, {}, 0};
    if (fields.size() >= 3) {
        entry.fingerprint = QString::fromUtf8(Text(line, fields[2]));
        if (!IsFingerprint(entry.fingerprint)) {
            *why = QStringLiteral("指紋 %1 が誤っています (SHA256: で始まる %2 文字です)")
                       .arg(entry.fingerprint)
                       .arg(kFingerprintChars);
            return std::nullopt;
        }
    }
    // Reached only when the third field is a valid fingerprint: a remark without '#' right after
    // the address is reported as a bad fingerprint instead.
    if (fields.size() >= 4) {
        *why = QStringLiteral("指紋の後に余分な文字 %1 があります (注釈は # で始めて下さい)")
                   .arg(QString::fromUtf8(Text(line, fields[3])));
        return std::nullopt;
    }
    return entry;
}

// The index of number's first entry line in lines, or -1; *unreadable gets the first line no
// entry could be read from.
qsizetype FindEntryLine(const std::vector<QByteArray>& lines, const QByteArray& number,
                        DatProblem* unreadable) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const QString problem = DatLineTextProblem(lines[i]);
        if (!problem.isEmpty()) {
            // The first bad line is kept and the search goes on, since a later line may still hold
            // the number.
            if (unreadable->isEmpty())
                *unreadable = {QLatin1String(kPhoneBookFileName), int(i) + 1, problem};
            continue;
        }
        const std::vector<Field> fields = EntryFields(lines[i]);
        if (fields.empty()) continue;
        // Only the book's side is normalized, so number must come in that form already:
        // "03-1234-5678" in the book matches 0312345678.
        if (NormalizeNumber(Text(lines[i], fields[0])) == number) return qsizetype(i);
    }
    return -1;
}

}  // namespace

PhoneBookLookup LookUpEntry(const QByteArray& bookText, const QByteArray& number) {
    PhoneBookLookup lookup;
    if (number.isEmpty()) return lookup;
    const std::vector<QByteArray> lines = SplitDatLines(bookText);
    DatProblem unreadable;
    const qsizetype at = FindEntryLine(lines, number, &unreadable);
    if (at < 0) {
        // Still empty when every line could be read; the number is then simply not in the book.
        lookup.problem = unreadable;
        return lookup;
    }
    QString why;
    lookup.entry = ParseEntry(lines[at], EntryFields(lines[at]), &why);
    if (lookup.entry) {
        // The index counts from 0 and the line from 1; PinFingerprint finds its place by this
        // number.
        lookup.entry->line = int(at) + 1;
    } else {
        lookup.problem = {QLatin1String(kPhoneBookFileName), int(at) + 1, why};
    }
    return lookup;
}

PhoneBookLookup LookUpEntryInFile(const QString& path, const QByteArray& number) {
    QByteArray text;
    PhoneBookLookup lookup;
    if (!ReadDatFile(path, QLatin1String(kPhoneBookFileName), kMaxPhoneBookBytes, &text,
                     &lookup.problem)) {
        // A failed read that gives no problem means there is no file; other failures carry their
        // reason in problem.
        lookup.missing = lookup.problem.isEmpty();
        return lookup;
    }
    return LookUpEntry(text, number);
}

QString PhoneBookMissReason(const QString& path, const QByteArray& number,
                            const PhoneBookLookup& lookup) {
    if (!lookup.problem.isEmpty()) return lookup.problem.asReason();
    const QString where = lookup.missing ? QStringLiteral("%1 がありません").arg(path) : path;
    return QStringLiteral("%1 は %2 にありません (%3)")
        .arg(QString::fromLatin1(number), QLatin1String(kPhoneBookFileName), where);
}

// The problem is dropped, so a broken entry and an absent number look alike here; LookUpEntry
// tells them apart.
std::optional<NetAddress> LookUpNumber(const QByteArray& bookText, const QByteArray& number) {
    const PhoneBookLookup lookup = LookUpEntry(bookText, number);
    if (!lookup.entry) return std::nullopt;
    return lookup.entry->address;
}

std::optional<NetAddress> LookUpNumberInFile(const QString& path, const QByteArray& number) {
    const PhoneBookLookup lookup = LookUpEntryInFile(path, number);
    if (!lookup.entry) return std::nullopt;
    return lookup.entry->address;
}

bool PinFingerprint(const QString& path, const QByteArray& number, const QString& fingerprint,
                    QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    // Checked before the file is read, so a malformed fingerprint never gets into the book, where
    // it would make the entry unusable.
    if (!IsFingerprint(fingerprint)) return fail(QStringLiteral("指紋が誤っています"));
    QByteArray text;
    DatProblem problem;
    if (!ReadDatFile(path, QLatin1String(kPhoneBookFileName), kMaxPhoneBookBytes, &text, &problem))
        return fail(problem.isEmpty() ? QStringLiteral("%1 がありません").arg(path)
                                      : problem.asReason());
    const PhoneBookLookup lookup = LookUpEntry(text, number);
    if (!lookup.entry) {
        return fail(lookup.problem.isEmpty()
                        ? QStringLiteral("%1 は %2 にありません")
                              .arg(QString::fromLatin1(number), QLatin1String(kPhoneBookFileName))
                        : lookup.problem.asReason());
    }
    // The entry's line in the file as it is: found by counting line ends, so the CR LF or LF
    // of every line and a byte order mark stay as they were.
    qsizetype begin = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    for (int line = 1; line < lookup.entry->line; ++line) begin = text.indexOf('\n', begin) + 1;
    qsizetype end = text.indexOf('\n', begin);
    // The last line may have no line end.
    if (end < 0) end = text.size();
    // The CR stays outside the replaced range, or a fingerprint added at the end of the line would
    // land behind it.
    if (end > begin && text[end - 1] == '\r') --end;
    const QByteArray line = text.mid(begin, end - begin);
    const std::vector<Field> fields = EntryFields(line);
    QByteArray changed;
    if (fields.size() >= 3) {
        // The blanks around the old fingerprint and any comment after it are kept.
        changed = line.left(fields[2].begin) + fingerprint.toLatin1() + line.mid(fields[2].end);
    } else {
        // Goes in right behind the address, ahead of any comment: "2001 [::1]:6402 # home" gets it
        // before " # home".
        changed =
            line.left(fields[1].end) + "  " + fingerprint.toLatin1() + line.mid(fields[1].end);
    }
    text.replace(begin, end - begin, changed);
    QString why;
    if (!WriteFileAtomically(path, text, &why))
        return fail(QStringLiteral("%1 に書き込めません (%2)").arg(path, why));
    return true;
}

QString PhoneBookPath() {
    return ProgramDirPath() + QLatin1String(kPhoneBookFileName);
}

}  // namespace wp
