// The windowed program: installs the windows' message boxes, the line layer's view, the dial
// selection and the main window's centring, shows the main window and runs the event loop.
#pragma once

#include <QString>

class QApplication;

namespace wp {

int RunWindowedProgram(QApplication& app, const QString& programDir);

namespace ui {
// Everything RunWindowedProgram installs before the main window exists: fonts, the message
// sink, the dial chooser and the centring hook. Also used by the screenshot tool.
void InstallGuiServices();
}  // namespace ui

}  // namespace wp
