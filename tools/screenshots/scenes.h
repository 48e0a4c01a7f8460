// The sample data the screenshots show: a program directory with a dial list, a folder of
// files to send, and a message text for the communication window.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "transfer/call_progress.h"

namespace screenshots {

// Writes DIAL.DAT with a few names into programDir.
void WriteSampleDialList(const QString& programDir);
// Creates files of several sizes (some with Japanese names) below dir; returns their paths.
QStringList CreateSampleFiles(const QString& dir);
// What the communication window shows during a transfer (code page 932, CR LF lines).
QByteArray SampleMessages();
// The progress at that moment: the third file of three, 42 % through.
wp::CallFigures SampleProgress();

}  // namespace screenshots
