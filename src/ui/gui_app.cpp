#include "ui/gui_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "core/globals.h"
#include "core/message.h"
#include "core/settings.h"
#include "line/line_ui.h"
#include "line/modem_control.h"
#include "line/receiver_key.h"
#include "ui/dial_select.h"
#include "ui/form_style.h"
#include "ui/gui_line_ui.h"
#include "ui/gui_message_sink.h"
#include "ui/logo.h"
#include "ui/main_window.h"
#include "ui/trust_dialog.h"

namespace wp {

namespace ui {

namespace {

GuiMessageSink guiSink;

// Centres a window of the default size on the primary screen and keeps its corner in the
// settings values, which the main window then applies.
void CenterMainWindow() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // At 96 dpi a window 9600 twips wide is 640 pixels; on an area 1920 wide starting at 0 the
    // corner is (1920 - 640) / 2 = 640 pixels, stored as 9600 twips.
    winLeft = static_cast<Integer>(Twips(area.x() + (area.width() - Px(winWidth)) / 2));
    winTop = static_cast<Integer>(Twips(area.y() + (area.height() - Px(winHeight)) / 2));
}

}  // namespace

void InstallGuiServices() {
    InstallWindowLook();
    QApplication::setWindowIcon(AppIcon());
    SetMessageSink(&guiSink);
    SetCenterMainWindow(&CenterMainWindow);
    SetDialNumberChooser([] { return RunDialSelect(MainWindow::instance()); });
    SetReceiverKeyTrust([](const ReceiverKeyQuestion& question) {
        return AskToTrustReceiver(question, MainWindow::instance());
    });
}

}  // namespace ui

// The application is the caller's; its event loop runs here.
int RunWindowedProgram(QApplication& /*app*/, const QString& programDir) {
    // No application display name: the platform would append it to every caption, and the
    // window manager would then cut the captions themselves.
    QGuiApplication::setDesktopFileName(QStringLiteral("wirepost"));
    ui::InstallGuiServices();
    ui::MainWindow window(programDir);
    ui::GuiLineUi lineUi(&window);
    SetLineUi(&lineUi);
    window.show();
    const int code = QApplication::exec();
    SetLineUi(nullptr);
    SetMessageSink(nullptr);
    return code;
}

}  // namespace wp
