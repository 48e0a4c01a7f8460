// The sample data the screenshots show: a program directory with a dial list, a folder of
// files to send (megabyte files among them), and what the communication window shows in the
// middle of sending them.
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
// What the communication window shows during a transfer of those files (code page 932, CR LF
// lines): the address calls are taken on, the announcement, the files so far.
QByteArray SampleMessages();
// The progress at that moment: the last file of five, 12,345KB, 42 % through.
wp::CallFigures SampleProgress();

}  // namespace screenshots
