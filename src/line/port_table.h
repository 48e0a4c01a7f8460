// The port table: which line each of COM1 to COM4 stands for. Kept in PORTS.DAT in the
// program directory, one line per port: a device path ("/dev/ttyS0", "/dev/ttyUSB0") or a
// network modem address ("net:[HOST:]PORT[,paced][,tls]"). A missing file or an empty line
// gives the defaults /dev/ttyS0 to /dev/ttyS3. A line with control characters or bytes that
// are not UTF-8, or longer than kMaxPortLineBytes, gives no entry at all: its port cannot be
// selected, and PortTableProblem says why (a damaged file must not name a device). "--port
// ENTRY" on the command line replaces the entry of the selected port for one run.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include "line/netmodem/dat_lines.h"

namespace wp {

inline constexpr int kPortCount = 4;
inline constexpr qint64 kMaxPortLineBytes = 1024;
inline constexpr qint64 kMaxPortTableBytes = qint64{16} * 1024;

QString PortTablePath();
// The four entries, defaults filled in; an empty entry for a line that cannot be used.
QStringList LoadPortTable();
// Why the entry of port number 1..4 cannot be used (empty when it can, or when --port
// replaces it).
DatProblem PortTableProblem(int portNumber);
// The entry for port number 1..4 (the command-line override applies to the selected port,
// portIndex + 1); empty for a number out of range.
QString PortSpecFor(int portNumber);
void SetPortOverride(const QString& entry);  // empty clears it
// For the user: the device path, or "ネットワークモデム HOST:PORT".
QString DescribePortSpec(const QString& entry);

// True for a network modem entry ("net:...").
bool IsNetModemEntry(const QString& entry);

// The entry a call that dials dialString (what follows "ATD") uses on port portNumber. An
// address can only be dialled by the network modem: when the port's entry is a device and the
// user did not name the line with --port, the call goes through a network modem of its own,
// "net:0" (listening on 127.0.0.1 at a free port while the port is open). Otherwise, and for
// every dial string that is not an address, PortSpecFor(portNumber).
QString PortSpecForDial(int portNumber, QByteArrayView dialString);

// Why dialString (what follows "ATD") cannot be dialled on the line of entry, for the user;
// empty when it can. For a network modem: nothing to dial, a name without a port, a malformed
// address, or a number that the phone book at phoneBookPath does not hold. For a device: an
// address (only a network modem dials those); numbers are the modem's business.
QString DialProblem(const QString& entry, QByteArrayView dialString, const QString& phoneBookPath);
// The same for the network modem, whatever the entry.
QString NetModemDialProblem(QByteArrayView dialString, const QString& phoneBookPath);

}  // namespace wp
