/*
 * Reads small settings files and prepares them for the parsers. ReadDatFile delivers the whole
 * text or a reason, SplitDatLines cuts it into lines, and DatLineTextProblem rejects a line by its
 * bytes before its meaning is looked at. What goes wrong travels in a DatProblem, whose methods
 * word it for the user.
 */
#include "line/netmodem/dat_lines.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace wp {

namespace {
QString Hex(unsigned value, int digits) {
    return QString::number(value, 16).rightJustified(digits, QLatin1Char('0')).toUpper();
}
}  // namespace

QString DatProblem::message() const {
    if (line <= 0) return QStringLiteral("%1 が使えません").arg(file);
    return QStringLiteral("%1 の %2 行目が使えません").arg(file).arg(line);
}

// A whole-file problem gives its reason alone, since the reasons set by ReadDatFile already name
// the path.
QString DatProblem::asReason() const {
    if (reason.isEmpty()) return message();
    if (line <= 0) return reason;
    return message() + QStringLiteral(": ") + reason;
}

QString DatProblem::withReason() const {
    if (reason.isEmpty()) return message();
    return message() + QStringLiteral("\r\n理由: ") + reason;
}

std::vector<QByteArray> SplitDatLines(const QByteArray& text) {
    std::vector<QByteArray> lines;
    QByteArrayView rest(text);
    if (rest.startsWith("\xEF\xBB\xBF")) rest = rest.sliced(3);
    while (!rest.isEmpty()) {
        const qsizetype end = rest.indexOf('\n');
        QByteArrayView line = end < 0 ? rest : rest.first(end);
        // Drops one CR only; a further one stays in the line and fails DatLineTextProblem as a
        // control character.
        if (line.endsWith('\r')) line.chop(1);
        lines.emplace_back(line.toByteArray());
        if (end < 0) break;
        rest = rest.sliced(end + 1);
    }
    return lines;
}

QString DatLineTextProblem(QByteArrayView line) {
    for (char c : line) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20,
        // rejecting all Japanese text.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F)
            return QStringLiteral("制御文字があります (0x%1)").arg(Hex(u, 2));
    }
    // Stateless makes a sequence cut short at the end of the line an error instead of leaving it
    // pending for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(line);
    if (decoder.hasError()) return QStringLiteral("UTF-8 として読めない文字があります");
    // C1 controls (U+0080 to U+009F) are valid UTF-8 but no more text than the C0 ones.
    for (QChar c : decoded)
        if (c.unicode() >= 0x80 && c.unicode() <= 0x9F)
            return QStringLiteral("制御文字があります (U+%1)").arg(Hex(c.unicode(), 4));
    return {};
}

bool ReadDatFile(const QString& path, const QString& fileName, qint64 maxBytes, QByteArray* text,
                 DatProblem* problem) {
    *problem = DatProblem{};
    QFile file(path);
    if (!file.exists()) return false;
    // Set only once the file is known to exist, so a missing file leaves *problem empty, which is
    // how LoadCallers tells the two failures apart.
    problem->file = fileName;
    if (!file.open(QIODevice::ReadOnly)) {
        problem->reason = QStringLiteral("%1 を読めません (%2)").arg(path, file.errorString());
        return false;
    }
    // Read one byte past the limit: a file that grows meanwhile is judged by what was read.
    *text = file.read(maxBytes + 1);
    if (text->size() > maxBytes) {
        // No caller gets to see a truncated file.
        text->clear();
        problem->reason = QStringLiteral("%1 は大きすぎて読まれません (%2 KB まで)")
                              .arg(path)
                              .arg(maxBytes / 1024);
        return false;
    }
    *problem = DatProblem{};
    return true;
}

}  // namespace wp
