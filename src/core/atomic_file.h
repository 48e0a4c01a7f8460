// Writes a whole file so that a crash or a full disk never leaves it half written: the new
// content goes to a temporary file in the same directory, which then replaces the old one.
#pragma once

#include <QByteArray>
#include <QString>

namespace wp {

bool WriteFileAtomically(const QString& path, const QByteArray& content, QString* error);

// For tests: makes the next writes fail after `bytes` bytes (negative: no fault).
void SetAtomicWriteFaultAfter(qint64 bytes);

}  // namespace wp
