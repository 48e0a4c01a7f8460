/*
 * Answers which device path or network address a port number stands for. The defaults are laid
 * down first and the port table file is read over them, afresh at each load, so an edited file
 * counts from the next lookup.
 */
#include "line/port_table.h"

#include <QFile>

#include "core/cp932.h"
#include "core/globals.h"

namespace wp {

namespace {
QString portOverride;
// A port table line longer than this is not a path or address; it is ignored.
constexpr qint64 kMaxLineBytes = 1024;

QString DefaultSpec(int index) { return QStringLiteral("/dev/ttyS%1").arg(index); }
}  // namespace

QString PortTablePath() { return FromCp932(progDir) + QStringLiteral("PORTS.DAT"); }

QStringList LoadPortTable() {
    QStringList table;
    for (int i = 0; i < kPortCount; ++i) table << DefaultSpec(i);
    QFile file(PortTablePath());
    if (!file.open(QIODevice::ReadOnly)) return table;
    for (int i = 0; i < kPortCount && !file.atEnd(); ++i) {
        QByteArray line = file.readLine(kMaxLineBytes + 1);
        // Reading stops at an over-long line, because its remainder would otherwise be taken for
        // the next port's entry.
        if (line.size() > kMaxLineBytes) break;
        QString entry = QString::fromUtf8(line).trimmed();
        // A blank line still uses up its port: with the second line blank, COM2 keeps /dev/ttyS1.
        if (!entry.isEmpty()) table[i] = entry;
    }
    return table;
}

QString PortSpecFor(int portNumber) {
    if (portNumber < 1 || portNumber > kPortCount) return {};
    if (!portOverride.isEmpty() && portNumber == portIndex + 1) return portOverride;
    return LoadPortTable().at(portNumber - 1);
}

void SetPortOverride(const QString& entry) { portOverride = entry.trimmed(); }

QString DescribePortSpec(const QString& entry) {
    if (entry.startsWith(QLatin1String("net:"))) {
        QString address = entry.mid(4);
        return QStringLiteral("ネットワークモデム ") + address;
    }
    return entry;
}

}  // namespace wp
