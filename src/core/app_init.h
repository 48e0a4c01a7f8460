// Start and end of the program.
#pragma once

#include <QString>

namespace wp {

// Chooses the program directory: dirOverride when given, else the program file's directory
// when it is writable and the program is not installed, else the per-user data directory
// (core/install_layout.h). Always ends with "/". Empty when no usable directory exists (the
// reason in *error).
QString ChooseProgramDir(const QString& dirOverride, const QString& programFileDir,
                         QString* error);

// Start-up work: progDir (from the chosen directory), the help file, the shared state and
// the settings.
void AppInit(const QString& programDir);

// End-of-program work: hangs up a call in progress and saves the settings.
void Shutdown();

// Path of the help file (progDir + "WIREPOST.HLP").
QString HelpFilePath();

}  // namespace wp
