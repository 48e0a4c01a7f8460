/*
 * Turns the text of the caller list into entries that can be looked up by fingerprint. LoadCallers
 * fetches the bytes through ReadDatFile and hands them to ParseCallers, which judges each line by
 * itself, so a bad line costs only its own entry. Rejected lines are collected in problems beside
 * the usable callers.
 */
#include "line/netmodem/callers.h"

#include <QRegularExpression>

#include "line/netmodem/fingerprint.h"

namespace wp {

// Compares exactly, case included, and returns the first match if a fingerprint is listed twice.
// The pointer refers into callers, so it must not outlive the list or a change to it.
const Caller* CallerList::find(QStringView fingerprint) const {
    for (const Caller& caller : callers)
        if (caller.fingerprint == fingerprint) return &caller;
    return nullptr;
}

CallerList ParseCallers(const QByteArray& text) {
    CallerList list;
    const std::vector<QByteArray> lines = SplitDatLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        // Checked before the comment is cut off, so a control character inside a comment rejects
        // the line too.
        const QString problem = DatLineTextProblem(lines[i]);
        if (!problem.isEmpty()) {
            list.problems.push_back({QLatin1String(kCallersFileName), number, problem});
            continue;
        }
        QString line = QString::fromUtf8(lines[i]);
        const qsizetype comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0) line.truncate(comment);
        line = line.trimmed();
        if (line.isEmpty()) continue;
        // Only the first blank separates, so a name such as "事務所の PC" keeps its own.
        const qsizetype blank = line.indexOf(QRegularExpression(QStringLiteral("[ \\t]")));
        const QString fingerprint = blank < 0 ? line : line.left(blank);
        if (!IsFingerprint(fingerprint)) {
            list.problems.push_back(
                {QLatin1String(kCallersFileName), number,
                 QStringLiteral("指紋 %1 が誤っています (SHA256: で始まる %2 文字です)")
                     .arg(fingerprint)
                     .arg(kFingerprintChars)});
            continue;
        }
        list.callers.push_back({fingerprint, blank < 0 ? QString() : line.mid(blank).trimmed()});
    }
    return list;
}

CallerList LoadCallers(const QString& path) {
    QByteArray text;
    DatProblem problem;
    if (!ReadDatFile(path, QLatin1String(kCallersFileName), kMaxCallersBytes, &text, &problem)) {
        CallerList none;
        none.missing = problem.isEmpty();
        if (!none.missing) none.problems.push_back(problem);
        return none;
    }
    return ParseCallers(text);
}

}  // namespace wp
