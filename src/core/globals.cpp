/*
 * ResetGlobals finishes by calling ResetModemSettings, which LoadSettings also calls alone when
 * MODEM.DAT cannot be opened.
 */
#include "core/globals.h"

#include "core/cp932.h"

namespace wp {

QString ProgramDirPath() {
    return progDirPath.isEmpty() ? FromCp932(progDir) : progDirPath;
}

void ResetGlobals() {
    callMode = 0;
    connected = 0;
    sessionOn = 0;
    abortFlag = False;
    readPos = 0;
    connectTime = 0;
    dialNumber.clear();
    cmdBuf.clear();
    localMsg.clear();

    iniNum1 = 1;
    iniNum2 = 0;
    fileDir.clear();
    recvDir.clear();
    sendDir.clear();
    winTop = winLeft = winHeight = winWidth = winState = 0;

    ResetModemSettings();
}

void ResetModemSettings() {
    portIndex = 0;
    parityIndex = 0;
    // Index 1 into "78" is 8 data bits; with parity "n" and stop bits "1", both index 0, the
    // default is 8N1.
    dataBitsIndex = 1;
    stopBitsIndex = 0;
    flowControl = 1;
    modemNum1 = 1;
    initString = QByteArrayLiteral("ATZ");
    userName.clear();
    speed = 28800;
    outsidePrefix.clear();
    dialType = 1;
}

}  // namespace wp
