// The programs of this folder run as real peers: started with QProcess, their address taken
// from their first line of output.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>

#include "line_rig.h"

namespace wp::test {

// How long a program may take to end once told to (or once it has met what ends it): a limit
// for one that never ends, far beyond what a loaded machine needs.
inline constexpr int kToolEndLimitMs = 60'000;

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

// A serial program on the pty: raw mode, non-blocking, everything read kept.
class RawTerminal {
  public:
    explicit RawTerminal(const QString& path) {
        fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios raw{};
        if (fd_ >= 0 && tcgetattr(fd_, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(fd_, TCSANOW, &raw);
        }
    }
    ~RawTerminal() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }

    bool send(QByteArray bytes) {
        return WaitUntil([&] {
            const ssize_t n = ::write(fd_, bytes.constData(), bytes.size());
            if (n > 0) bytes.remove(0, n);
            drain();  // keep the other direction moving
            return bytes.isEmpty();
        });
    }
    void drain() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) received.append(buffer, n);
    }
    bool expect(const QByteArray& text) {
        const bool found = WaitUntil([&] {
            drain();
            return received.contains(text);
        });
        if (found) received.remove(0, received.indexOf(text) + text.size());
        return found;
    }

    QByteArray received;

  private:
    int fd_ = -1;
};

}  // namespace wp::test
