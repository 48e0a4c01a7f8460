/*
 * Finds the directories for the program's files: DefaultProgramDir looks at write permission only
 * once InstalledDataDir has returned empty, and non-empty results end with a slash, so callers
 * append file names directly.
 */
#include "core/install_layout.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "wirepost_build.h"

namespace wp {

namespace {

QString WithSlash(QString dir) {
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

}  // namespace

QString InstalledDataDir(const QString& programFileDir) {
    if (programFileDir.isEmpty()) return {};
    const QString data =
        QDir::cleanPath(WithSlash(programFileDir) + QStringLiteral(WIREPOST_DATA_DIR_FROM_BIN_DIR));
    // The cleaned path has no trailing slash, hence the one before the name; a directory called
    // WIREPOST.HLP does not count.
    if (!QFileInfo(data + QStringLiteral("/WIREPOST.HLP")).isFile()) return {};
    return WithSlash(data);
}

QString UserDataDir() {
    return WithSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                     QStringLiteral("/wirepost"));
}

QString DefaultProgramDir(const QString& programFileDir) {
    if (!programFileDir.isEmpty() && InstalledDataDir(programFileDir).isEmpty()) {
        const QFileInfo own(programFileDir);
        // A missing or read-only directory falls through to the per-user one.
        if (own.isDir() && own.isWritable()) return WithSlash(programFileDir);
    }
    return UserDataDir();
}

}  // namespace wp
