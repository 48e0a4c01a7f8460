// A pair of connected pseudo-terminals made by socat: a real tty at each end, for tests of
// the serial path. One end is given to the program under test; the test talks through the
// other with plain reads and writes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

namespace wp::testing {

class PtyPair {
public:
    PtyPair() {
        a_ = dir_.path() + QStringLiteral("/a");
        b_ = dir_.path() + QStringLiteral("/b");
        socat_.start(QStringLiteral("socat"),
                     {QStringLiteral("PTY,raw,echo=0,link=") + a_,
                      QStringLiteral("PTY,raw,echo=0,link=") + b_});
        // socat makes the links once both ptys stand; a loaded machine may take seconds.
        for (int i = 0; i < 6000 && !(QFileInfo::exists(a_) && QFileInfo::exists(b_)) &&
                        socat_.state() != QProcess::NotRunning;
             ++i)
            QThread::msleep(10);
    }
    ~PtyPair() {
        closePeer();
        socat_.terminate();
        socat_.waitForFinished(2000);
    }
    // Ends socat: both pty masters close, as when the program behind the other end stops.
    void stop() {
        socat_.terminate();
        socat_.waitForFinished(2000);
    }
    bool ok() const { return QFileInfo::exists(a_) && QFileInfo::exists(b_); }
    QString programEnd() const { return a_; }
    QString peerEnd() const { return b_; }

    // Opens the test's end raw.
    bool openPeer() {
        fd_ = ::open(b_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return false;
        termios t {};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
        return true;
    }
    void closePeer() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void write(const QByteArray& data) {
        qsizetype done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd_, data.constData() + done, data.size() - done);
            if (n > 0) done += n;
            else QThread::msleep(1);
        }
    }
    // Reads what arrives within ms milliseconds, returning as soon as `want` bytes are there.
    QByteArray read(int ms, qsizetype want = 1 << 30) {
        QByteArray got;
        int waited = 0;
        do {
            pollfd p {fd_, POLLIN, 0};
            if (::poll(&p, 1, ms > 0 ? 10 : 0) > 0) {
                char buf[4096];
                ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) got.append(buf, n);
            } else {
                waited += 10;
            }
        } while (waited < ms && got.size() < want);
        return got;
    }

private:
    QTemporaryDir dir_;
    QString a_, b_;
    QProcess socat_;
    int fd_ = -1;
};

}  // namespace wp::testing
