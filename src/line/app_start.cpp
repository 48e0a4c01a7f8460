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

// The program keeps its paths as code page 932 texts (settings files, messages) and builds
// every file name from them: a directory whose name comes back as other characters (〜 as ～,
// − as －) would make each of those names point elsewhere.
bool CarriedExactly(const QString& dir) {
    return ToCp932Exact(dir).has_value();
}

// A directory the program can keep its files in, created when missing.
bool Usable(const QString& dir, QString* why) {
    if (!CarriedExactly(dir)) {
        *why = QStringLiteral("ディレクトリ名に使えない文字があります: ") + dir;
        return false;
    }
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

QString HelpFilePath() { return FromCp932(progDir) + QStringLiteral("WIREPOST.HLP"); }

void AppInit(const QString& programDir) {
    progDir = Sjis(WithSlash(programDir));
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
