// Start and end of the program (declared in core/app_init.h). It lives with the line layer
// because the orderly end hangs up a call that is still up.
#include <QDir>
#include <QFileInfo>

#include "core/app_init.h"
#include "core/cp932.h"
#include "core/globals.h"
#include "core/install_layout.h"
#include "core/settings.h"
#include "line/line_events.h"
#include "line/line_primitives.h"
#include "line/modem_control.h"

namespace wp {

namespace {

QString WithSlash(QString dir) {
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

// A directory the program can keep its files in, created when missing.
bool Usable(const QString& dir, QString* why) {
    if (!QDir().mkpath(dir)) {
        *why = QStringLiteral("ディレクトリを作れません: ") + dir;
        return false;
    }
    QFileInfo info(dir);
    if (!info.isDir() || !info.isWritable()) {
        *why = QStringLiteral("ディレクトリに書き込めません: ") + dir;
        return false;
    }
    return true;
}

}  // namespace

QString ChooseProgramDir(const QString& dirOverride, const QString& programFileDir,
                         QString* error) {
    QString why;
    if (!dirOverride.isEmpty()) {
        QString dir = WithSlash(QFileInfo(dirOverride).absoluteFilePath());
        if (Usable(dir, &why)) return dir;
        if (error) *error = why;
        return {};
    }
    // An installed program never keeps its files beside itself (core/install_layout.h).
    QString own = WithSlash(programFileDir);
    if (DefaultProgramDir(own) == own) return own;
    QString data = UserDataDir();
    if (Usable(data, &why)) return data;
    if (error) *error = why;
    return {};
}

QString HelpFilePath() {
    return ProgramDirPath() + QStringLiteral("WIREPOST.HLP");
}

void AppInit(const QString& programDir) {
    // Any name will do for the directory itself: only what is stored in a settings file must be
    // code page 932, and the settings name what lies in it relative to it (ReceiveDirPath).
    const QString dir = WithSlash(programDir);
    progDir = Sjis(dir);
    progDirPath = ToCp932Exact(dir) ? QString() : dir;
    callMode = 0;
    connected = 0;
    sessionOn = 0;
    abortFlag = False;
    localMsg.clear();
    ResetLineText();
    InstallLineEventHandler();
    LoadSettings();
}

void Shutdown() {
    if (callMode > 0 && connected == 1) HangUp();
    SaveSettings();
}

}  // namespace wp
