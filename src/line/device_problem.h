// Why a serial device could not be opened, in the user's terms. The serial library says little
// ("Permission error while locking the device"); what the user must do differs for a device
// that is missing, one they may not use, one that another program holds, and an entry that is
// no device at all.
#pragma once

#include <QString>
#include <QtGlobal>

namespace wp {

// The device a port table entry opens: an entry that is not a path names one under /dev, as
// the serial library reads it.
QString DeviceSystemPath(const QString& entry);

// The lock file the serial library takes for the device at path while it is open
// ("/var/lock/LCK..ttyUSB0"): in the first lock directory it can use.
QString DeviceLockFilePath(const QString& path);

// A live process that holds a lock file of the device at path (pid 0: none).
struct DeviceLockHolder {
    qint64 pid = 0;
    QString program;  // its name, when the system tells it
};
DeviceLockHolder FindDeviceLockHolder(const QString& path);

// Opens the device at path once more, without becoming its controlling terminal, to learn why
// it fails: the system's error number, ENOTTY for a file that opens but is no terminal, 0 when
// it opens as a terminal. Closed again at once.
int ProbeDeviceOpen(const QString& path);

// What is known about a failed open of an entry's device.
struct DeviceOpenFacts {
    int error = 0;            // the system's error number of the open; 0 when it opened
    DeviceLockHolder holder;  // a live process holding the device's lock file
    QString group;            // the group whose members may use the device
    QString libraryText;      // the serial library's text, for a cause not known here
};

// The reason for the user (the text of a "理由:" line), naming the device.
QString DeviceOpenReason(const QString& entry, const DeviceOpenFacts& facts);

// Gathers the facts about the device of entry after the serial library could not open it
// (saying libraryText) and gives the reason.
QString DiagnoseDeviceOpen(const QString& entry, const QString& libraryText);

}  // namespace wp
