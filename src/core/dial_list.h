// The dial list file DIAL.DAT: one entry per line, a 16-byte name field, a blank, the number.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace wp {

// Builds an entry: name + full-width blanks cut to 16 bytes (valid code page 932 at byte 16),
// a blank, the number.
QByteArray BuildDialEntry(const QByteArray& name, const QByteArray& number);
// Name: bytes 1-16 less half- and full-width blanks at both ends; number: bytes 18 on, trimmed.
QByteArray DialEntryName(const QByteArray& entry);
QByteArray DialEntryNumber(const QByteArray& entry);

QString DialFilePath();  // progDir + "DIAL.DAT"
// Reads every line of DIAL.DAT; false when it cannot be opened (the list is then empty).
bool ReadDialList(QList<QByteArray>* entries);
// Replaces DIAL.DAT atomically; false with a reason when it cannot be written.
bool WriteDialList(const QList<QByteArray>& entries, QString* error);

}  // namespace wp
