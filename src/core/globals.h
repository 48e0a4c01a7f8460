// Program-wide state: the constants, the shared variables and the settings values that every
// part of the program reads. They are kept together here, under the names the rest of the code
// uses, so that nothing shared hides in a module of its own.
//
// Texts are code page 932 bytes (QByteArray); lengths and positions count bytes.
// Integer is 16-bit, Long is 32-bit; truth values are True (-1) and False (0).
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdint>

#include "wirepost_build.h"

namespace wp {

using Integer = std::int16_t;
using Long = std::int32_t;

inline constexpr Integer True = -1;
inline constexpr Integer False = 0;

// --- Constants -------------------------------------------------------------------------------
inline const QByteArray appTitle = QByteArrayLiteral("WirePost V" WIREPOST_VERSION);
inline const QByteArray appName = QByteArrayLiteral("WIREPOST");
inline const QByteArray CRLF = QByteArrayLiteral("\r\n");
inline const QByteArray CRCRLF = QByteArrayLiteral("\r\r\n");
// The program directory, always ending with "/". Set by AppInit (core/app_init.h).
inline QByteArray progDir;
// The same directory as the file system names it, when code page 932 cannot carry that name
// exactly (a home directory /home/josé/): progDir then holds an approximation that must not be
// used as a path. Empty otherwise. File paths are built from ProgramDirPath().
inline QString progDirPath;

// --- Shared variables ------------------------------------------------------------------------
inline Integer callMode = 0;       // 0 idle, 1 sending (dialling out), 2 receiving (waiting)
inline Integer connected = 0;      // 1 while the connection with the other copy is up
inline Integer sessionOn = 0;      // 1 while received lines are routed
inline Integer abortFlag = False;  // True makes every wait of the line layer fail
inline Integer readPos = 0;        // 1-based read position in the received text
inline qint64 connectTime = 0;     // clock value (ms) when the connection was made
inline QByteArray dialNumber;      // the number chosen for dialling
inline QByteArray cmdBuf;          // received protocol lines waiting to be read, each with CR LF
inline QByteArray localMsg;        // local status lines waiting to be shown, each "@..." CR LF

// --- Settings: WIREPOST.INI ------------------------------------------------------------------
inline Integer iniNum1 = 1;
inline Integer iniNum2 = 0;
inline QByteArray fileDir;  // directory the file selection dialog last showed
inline QByteArray recvDir;  // receive directory, ending with "/"
inline QByteArray sendDir;  // second data directory, ending with "/"
inline Integer winTop = 0;  // main window geometry, twips
inline Integer winLeft = 0;
inline Integer winHeight = 0;
inline Integer winWidth = 0;
inline Integer winState = 0;

// --- Settings: MODEM.DAT ---------------------------------------------------------------------
inline Integer portIndex = 0;      // 0 = COM1 ... 3 = COM4
inline Integer parityIndex = 0;    // index into "noe"
inline Integer dataBitsIndex = 1;  // index into "78"
inline Integer stopBitsIndex = 0;  // index into "12"
inline Integer flowControl = 1;    // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both
inline Integer modemNum1 = 1;
inline QByteArray initString = QByteArrayLiteral("ATZ");
inline QByteArray userName;
inline Integer speed = 28800;
inline QByteArray outsidePrefix;
inline Integer dialType = 1;  // 0 pulse, 1 tone

// The program directory for building file paths, ending with "/".
QString ProgramDirPath();

// Sets every variable above (not the constants) back to its value at program start.
// progDir is left as it is.
void ResetGlobals();
// Sets the MODEM.DAT values back to their defaults.
void ResetModemSettings();

}  // namespace wp
