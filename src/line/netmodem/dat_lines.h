// The lines of the small hand-written settings files of the line (PORTS.DAT, NETBOOK.DAT,
// CALLERS.DAT): how a file is split into lines, what makes a line unusable whatever it says,
// and how such a line is named to the user ("NETBOOK.DAT の 3 行目が使えません").
//
// A line may hold printable text and tabs only: a NUL, another control character or bytes that
// are not UTF-8 come from a damaged file or a wrong editor, never from what the user meant, and
// such text must not reach a device path, a lock file's name or an address.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

namespace wp {

// One line of a settings file that cannot be used, and why.
struct DatProblem {
    QString file;    // the file's name as the user knows it ("PORTS.DAT")
    int line = 0;    // from 1
    QString reason;  // for the "理由:" line

    bool isEmpty() const { return line == 0 && reason.isEmpty(); }
    // "PORTS.DAT の 2 行目が使えません", or the reason alone for a problem of the whole file.
    QString message() const;
    // The message with its reason on a line of its own.
    QString withReason() const;
    // Both in one line, for the "理由:" line of another message.
    QString asReason() const;
};

// The lines of a file's text: split at LF, a CR before it dropped, a UTF-8 byte order mark at
// the start dropped. A last line without LF counts; a final LF opens no empty line.
std::vector<QByteArray> SplitDatLines(const QByteArray& text);

// Why a line cannot be used whatever it says: a NUL, a control character other than a tab, or
// bytes that are not UTF-8. Empty when it can.
QString DatLineTextProblem(QByteArrayView line);

// Reads a whole settings file of at most maxBytes into *text. False when it is missing (with
// *problem empty) or cannot be read or is larger (with *problem saying so).
bool ReadDatFile(const QString& path, const QString& fileName, qint64 maxBytes, QByteArray* text,
                 DatProblem* problem);

}  // namespace wp
