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

QString IniFilePath();    // progDir + "WIREPOST.INI"
QString ModemFilePath();  // progDir + "MODEM.DAT"

}  // namespace wp
