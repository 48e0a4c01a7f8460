// The programs of this folder run as real peers: started with QProcess, their address taken
// from their first line of output.
#pragma once

#include <QProcess>
#include <QStringList>

#include "line_rig.h"

namespace wp::test {

class ToolProcess {
  public:
    ToolProcess(const QString& name, const QStringList& arguments) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(WIREPOST_BINARY_DIR "/") + name, arguments);
    }
    ~ToolProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) process.kill();
            process.waitForFinished(5000);
        }
    }
    // The port from "listening HOST:PORT"; 0 when the program said nothing of the kind.
    quint16 port() {
        WaitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; });
        const QByteArray line = process.readLine().trimmed();
        if (!line.startsWith("listening ")) return 0;
        return static_cast<quint16>(line.mid(line.lastIndexOf(':') + 1).toUInt());
    }

    QProcess process;
};

}  // namespace wp::test
