/*
 * Turns a failed open of a serial device into one Japanese sentence for the user.
 * DiagnoseDeviceOpen resolves the entry to a path, looks for a live process named in a lock file,
 * probes the device itself only if there is none, and hands the collected facts to
 * DeviceOpenReason. That function picks the wording from the entry and the facts alone, without
 * touching the device. Nothing is kept between calls, and the lock files are only read here.
 */
#include "line/device_problem.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <cstring>

#include "line/netmodem/net_address.h"

namespace wp {

namespace {

// The directories the serial library looks in for lock files, in its order.
QStringList LockDirectories() {
    return {QStringLiteral("/var/lock"),
            QStringLiteral("/etc/locks"),
            QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"),
            QStringLiteral("/tmp"),
            QStringLiteral("/var/tmp"),
            QStringLiteral("/var/lock/lockdev"),
            QStringLiteral("/run/lock"),
            QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
}

// "/LCK..ttyUSB0" for /dev/ttyUSB0, "/LCK.._tmp_modem" for /tmp/modem.
QString LockFileName(const QString& path) {
    // Only a leading "/dev/" is dropped, so /dev/pts/3 gives "/LCK..pts_3". The leading slash of
    // the result lets callers append it straight to a directory.
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("/LCK..") + name;
}

bool ProcessAlive(qint64 pid) {
    // Signal 0 delivers nothing and only tests whether the process exists; EPERM means it does but
    // belongs to another user. The pid > 0 test must come first, since kill reads 0 and negative
    // numbers as process groups.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The pid on the first line of a lock file, as the serial library and the older programs
// (a right-aligned decimal number) both write it.
qint64 LockFilePid(const QString& file) {
    QFile lock(file);
    if (!lock.open(QIODevice::ReadOnly)) return 0;
    bool ok = false;
    // Trimming removes the padding and the line end, so "      1234\n" gives 1234. Text that is no
    // number gives 0, which ProcessAlive rejects just like a missing file.
    const qint64 pid = lock.readLine(64).trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

QString ProgramName(qint64 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(comm.readLine(64).trimmed());
}

// The group whose members may read and write the device; "dialout" when it cannot be told.
QString DeviceGroup(const QString& path) {
    struct stat st {};
    // Group 0 is passed over, and so is a group lacking either read or write permission, because
    // joining it would not be useful advice.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_gid != 0 &&
        (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP)) {
        // The entry belongs to the C library and may be overwritten by a later lookup, so the name
        // is copied at once. A gid without an entry gives null and falls through to the default.
        if (const group* g = ::getgrgid(st.st_gid)) return QString::fromLocal8Bit(g->gr_name);
    }
    return QStringLiteral("dialout");
}

// An entry that was meant as a network modem but lacks its "net:": a port number or an
// address.
bool LooksLikeNetModemAddress(const QString& entry) {
    if (entry.isEmpty() || entry.contains(QLatin1Char('/'))) return false;
    bool digits = true;
    for (QChar c : entry) digits = digits && c >= u'0' && c <= u'9';
    return digits || ParseHostPort(entry, true).has_value();
}

}  // namespace

QString DeviceSystemPath(const QString& entry) {
    const bool path = entry.startsWith(QLatin1Char('/')) || entry.startsWith(QLatin1String("./")) ||
                      entry.startsWith(QLatin1String("../"));
    return path ? entry : QStringLiteral("/dev/") + entry;
}

QString DeviceLockFilePath(const QString& path) {
    const QString name = LockFileName(path);
    for (const QString& dir : LockDirectories()) {
        const QFileInfo info(dir);
        // An existing lock file is enough in a directory that is readable but not writable;
        // without one, the directory must be writable so that a lock could be created there.
        if (info.isReadable() && (QFileInfo::exists(dir + name) || info.isWritable()))
            return dir + name;
    }
    return {};
}

DeviceLockHolder FindDeviceLockHolder(const QString& path) {
    const QString name = LockFileName(path);
    for (const QString& dir : LockDirectories()) {
        // A lock left behind by a dead process does not end the search; the remaining directories
        // are still tried.
        const qint64 pid = LockFilePid(dir + name);
        if (ProcessAlive(pid)) return {pid, ProgramName(pid)};
    }
    return {};
}

int ProbeDeviceOpen(const QString& path) {
    // O_NONBLOCK keeps the open from waiting for a carrier on a modem line.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal ? 0 : ENOTTY;
}

QString DeviceOpenReason(const QString& entry, const DeviceOpenFacts& facts) {
    // The entry's own form is judged before the facts: "5000" would otherwise become /dev/5000 and
    // be reported merely as a missing device.
    if (LooksLikeNetModemAddress(entry))
        return QStringLiteral(
                   "%1 は装置でもネットワークモデムでもありません (ネットワークモデムは net:%1)")
            .arg(entry);
    static const QRegularExpression windowsName(QStringLiteral("^COM[0-9]+$"),
                                                QRegularExpression::CaseInsensitiveOption);
    if (windowsName.match(entry).hasMatch())
        return QStringLiteral(
                   "%1 は Windows の通信ポートの名前です (Linux では /dev/ttyS0 や "
                   "/dev/ttyUSB0 のように書きます)")
            .arg(entry);
    const QString device = DeviceSystemPath(entry);
    // Must precede the switch: DiagnoseDeviceOpen skips the probe when there is a holder, so error
    // is still 0 and would select the library's text.
    if (facts.holder.pid > 0) {
        const QString who =
            facts.holder.program.isEmpty()
                ? QString::number(facts.holder.pid)
                : QStringLiteral("%1 %2").arg(facts.holder.pid).arg(facts.holder.program);
        return QStringLiteral("%1 は他のプログラムが使用中です (プロセス %2)").arg(device, who);
    }
    switch (facts.error) {
        case ENOENT:
        case ENOTDIR:
            return QStringLiteral("%1: その装置はありません").arg(device);
        case EACCES:
        case EPERM: {
            const QString group = facts.group.isEmpty() ? QStringLiteral("dialout") : facts.group;
            return QStringLiteral(
                       "%1 を開く権限がありません (%2 グループに入って下さい: sudo usermod "
                       "-aG %2 $USER、その後ログインし直す)")
                .arg(device, group);
        }
        case EBUSY:
            return QStringLiteral("%1 は他のプログラムが使用中です").arg(device);
        case ENOTTY:
        case EISDIR:
            return QStringLiteral("%1 は通信ポートの装置ではありません").arg(device);
        case EIO:
        case ENXIO:
        case ENODEV:
            return QStringLiteral(
                       "%1 を開けません: 装置が応答しません (その通信ポートの機器が無いか、"
                       "接続されていません)")
                .arg(device);
        // The probe succeeded although the library failed, so there is no error number to explain
        // and the library's text is the only clue.
        case 0:
            return QStringLiteral("%1 を開けません: %2").arg(device, facts.libraryText);
        default:
            return QStringLiteral("%1 を開けません: %2")
                .arg(device, QString::fromLocal8Bit(std::strerror(facts.error)));
    }
}

QString DiagnoseDeviceOpen(const QString& entry, const QString& libraryText) {
    const QString device = DeviceSystemPath(entry);
    DeviceOpenFacts facts;
    facts.libraryText = libraryText;
    facts.holder = FindDeviceLockHolder(device);
    // A device another program holds is not opened again, not even to look.
    if (facts.holder.pid == 0) facts.error = ProbeDeviceOpen(device);
    facts.group = DeviceGroup(device);
    return DeviceOpenReason(entry, facts);
}

}  // namespace wp
