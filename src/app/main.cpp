// Entry point: the windowed program, or a whole send or receive without a window.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <memory>

#include "app/command_line.h"
#include "app/headless.h"
#include "core/app_init.h"
#include "core/instance_lock.h"
#include "core/message.h"
#include "line/netmodem/net_modem.h"
#include "line/netmodem/own_key.h"
#include "line/port_table.h"
#include "ui/gui_app.h"

namespace {

// Starts at 1 because ParseCommandLine expects no program name. It reads argv directly, as the
// application object is created only once the mode is known.
QStringList ArgumentsOf(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// Whether a window can be shown: a display to connect to, or a platform chosen for Qt (tests
// run the windows offscreen). Without one Qt would abort with advice that does not apply.
bool HaveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

QString ProgramFileDir(const char* argv0) {
    // Resolves the link to the real executable. The result is empty when that fails, for example
    // where /proc is not mounted, and only then is argv[0] used, taken relative to the current
    // directory.
    QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (self.isEmpty()) self = QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath();
    return QFileInfo(self).absolutePath();
}

int PrintFingerprint(const QString& dir) {
    wp::KeyProblem problem;
    const auto key = wp::LoadOrMakeKey(dir, &problem);
    if (!key) {
        std::fprintf(stderr, "%s\n理由: %s\n", problem.message.toUtf8().constData(),
                     problem.reason.toUtf8().constData());
        return wp::kExitNotConnected;
    }
    std::printf("%s\n", key->fingerprint.toUtf8().constData());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace wp;
    CommandLine cl = ParseCommandLine(ArgumentsOf(argc, argv));
    if (!cl.error.isEmpty()) {
        std::fputs(UsageErrorText(cl.error).toUtf8().constData(), stderr);
        return kExitUsage;
    }
    if (cl.mode == CommandLine::Mode::Help || cl.mode == CommandLine::Mode::Version) {
        const QString text = cl.mode == CommandLine::Mode::Help ? UsageText() : VersionText();
        std::fputs(text.toUtf8().constData(), stdout);
        return 0;
    }
    bool windowed = cl.mode == CommandLine::Mode::Windowed;
    if (windowed && !HaveDisplay()) {
        std::fputs(
            "wirepost: 画面がありません (DISPLAY が設定されていません)\n"
            "窓なしで送るには --send 電話番号 ファイル...、受けるには --receive\n",
            stderr);
        return kExitNotConnected;
    }
    std::unique_ptr<QCoreApplication> app;
    if (windowed)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wirepost"));

    QString why;
    QString dir = ChooseProgramDir(cl.dir, ProgramFileDir(argv[0]), &why);
    if (dir.isEmpty()) {
        std::fprintf(stderr, "%s\n", why.toUtf8().constData());
        return kExitUsage;
    }
    // Asked for while a copy runs in the same directory too: the key is only read (or made
    // atomically, once).
    if (cl.mode == CommandLine::Mode::Fingerprint) return PrintFingerprint(dir);
    InstanceLock lock;
    if (!lock.acquire(dir)) {
        if (windowed) ui::InstallGuiServices();
        ShowMessage(QStringLiteral("既に実行しています"), MsgIcon::Exclamation);
        return kExitAlreadyRunning;
    }
    SetPortOverride(cl.port);
    if (windowed) return RunWindowedProgram(*static_cast<QApplication*>(app.get()), dir);
    AppInit(dir);
    return RunHeadless(cl);
}
