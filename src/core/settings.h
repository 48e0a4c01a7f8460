// The two settings files in the program directory, WIREPOST.INI and MODEM.DAT: positional,
// one value per line, CR LF, code page 932. The values live in the variables of globals.h.
#pragma once

#include <QString>
#include <functional>

namespace wp {

void LoadSettings();
void SaveSettings();
void InitSettings();

// Default size of the main window, twips.
inline constexpr int kDefaultWinWidth = 4920;
inline constexpr int kDefaultWinHeight = 5400;

// Centres the main window and stores its top and left into winTop and winLeft. The windowed
// program installs its own; without one the window is centred on a 1024 x 768 screen.
void SetCenterMainWindow(std::function<void()> center);

QString IniFilePath();    // the program directory + "WIREPOST.INI"
QString ModemFilePath();  // the program directory + "MODEM.DAT"

// The directory received files are stored in, ending with "/": the one SetReceiveDirOverride
// gave for this run, else recvDir; a relative recvDir lies in the program directory (the
// default "DOWNLOAD/" is kept so when code page 932 cannot carry the program directory's name).
QString ReceiveDirPath();
// Stores received files in dir for this run, without changing recvDir or WIREPOST.INI; empty
// clears it.
void SetReceiveDirOverride(const QString& dir);

}  // namespace wp
