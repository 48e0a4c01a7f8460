// The port table: which line each of COM1 to COM4 stands for. Kept in PORTS.DAT in the
// program directory, one line per port: a device path ("/dev/ttyS0", "/dev/ttyUSB0") or a
// network modem address ("net:[HOST:]PORT[,paced]"). A missing file or line gives the
// defaults /dev/ttyS0 to /dev/ttyS3. "--port ENTRY" on the command line replaces the entry of
// the selected port for one run.
#pragma once

#include <QString>
#include <QStringList>

namespace wp {

inline constexpr int kPortCount = 4;

QString PortTablePath();
// The four entries, defaults filled in.
QStringList LoadPortTable();
// The entry for port number 1..4 (the command-line override applies to the selected port,
// portIndex + 1); empty for a number out of range.
QString PortSpecFor(int portNumber);
void SetPortOverride(const QString& entry);  // empty clears it
// For the user: the device path, or "ネットワークモデム HOST:PORT".
QString DescribePortSpec(const QString& entry);

}  // namespace wp
