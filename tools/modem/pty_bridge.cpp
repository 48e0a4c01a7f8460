/*
 * Moves bytes both ways on the event loop without blocking. A notifier on the master fills
 * toModem_, which passToModem() offers to the modem; onReadyRead() fills toPty_, which
 * writeToPty() drains into the master. Each direction fetches new bytes only once its buffer is
 * empty, so a slow side holds back the other instead of growing a buffer. close() undoes open() at
 * whatever stage it stopped.
 */
#include "pty_bridge.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wp {

namespace {
constexpr int kReadChunkBytes = 4096;

// Reads errno, so open() calls this before close(), whose system calls may overwrite the value.
QString Reason(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}
}  // namespace

PtyBridge::PtyBridge(LineBackend& modem) : modem_(modem) {
    modem_.setListener(this);
}

void PtyBridge::onLineEvent(int code, const QString& errorText) {
    if (code != LineCode::CallRefused && code != LineCode::DialRefused) return;
    QString text = errorText;
    if (code == LineCode::DialRefused) {
        const DialRefusal refusal = modem_.lastDialRefusal();
        // Message "A" with reason "B" reads "A: B"; without a message the reason stands alone.
        text = refusal.message.isEmpty() ? refusal.reason
                                         : refusal.message + QStringLiteral(": ") + refusal.reason;
        if (!refusal.presentedFingerprint.isEmpty())
            text += QStringLiteral(" (受信側の指紋: %1)").arg(refusal.presentedFingerprint);
    }
    fprintf(stderr, "wirepost-modem: %s\n",
            qPrintable(text.replace(QLatin1Char('\n'), QLatin1String(" / "))));
    fflush(stderr);
}

PtyBridge::~PtyBridge() {
    close();
    // The modem must still exist here, and must not call a listener that is gone.
    modem_.setListener(nullptr);
}

bool PtyBridge::open(const QString& linkPath, QString* error) {
    // writeToPty() relies on O_NONBLOCK: a full pty ends its loop with EAGAIN instead of stalling
    // the event loop.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        *error = Reason("cannot open a pseudo-terminal");
        close();
        return false;
    }
    slaveName_ = QString::fromLocal8Bit(ptsname(master_));
    slave_ = ::open(slaveName_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    termios raw{};
    if (slave_ < 0 || tcgetattr(slave_, &raw) != 0) {
        *error = Reason("cannot open the pseudo-terminal's slave");
        close();
        return false;
    }
    cfmakeraw(&raw);
    // Without raw mode the terminal would echo the modem's answers back to the master, where they
    // would be read as commands.
    tcsetattr(slave_, TCSANOW, &raw);

    // Only a link of our own is replaced, never a file someone else keeps there.
    const QFileInfo existing(linkPath);
    // Tested before exists(), which follows links and so reports false for a link whose target is
    // gone.
    if (existing.isSymLink()) {
        QFile::remove(linkPath);
    } else if (existing.exists()) {
        *error = QStringLiteral("%1 exists and is not a symbolic link").arg(linkPath);
        close();
        return false;
    }
    if (symlink(slaveName_.toLocal8Bit().constData(), linkPath.toLocal8Bit().constData()) != 0) {
        *error = Reason("cannot create the link");
        close();
        return false;
    }
    // Set only once the link is made, so that close() after an earlier failure leaves the path
    // alone.
    linkPath_ = linkPath;

    readable_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
    QObject::connect(readable_.get(), &QSocketNotifier::activated, [this] { readFromPty(); });
    writable_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Write);
    // A pty with room is always writable, so this notifier would fire without pause if enabled
    // while toPty_ is empty.
    writable_->setEnabled(false);
    QObject::connect(writable_.get(), &QSocketNotifier::activated, [this] { writeToPty(); });
    return true;
}

void PtyBridge::close() {
    // The notifiers go before the descriptors they watch are closed.
    readable_.reset();
    writable_.reset();
    if (!linkPath_.isEmpty() && QFileInfo(linkPath_).symLinkTarget() == slaveName_)
        QFile::remove(linkPath_);
    linkPath_.clear();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

void PtyBridge::readFromPty() {
    char buffer[kReadChunkBytes];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN; the slave we hold keeps EIO away
    toModem_.append(buffer, n);
    passToModem();
}

// Hands what the pty delivered to the modem; while the modem's queue is full the pty is not
// read, so the serial program's writes block as on a real line.
void PtyBridge::passToModem() {
    if (toModem_.isEmpty()) return;
    // A refusal keeps toModem_ whole; the next onBytesWritten() offers it again.
    if (modem_.write(toModem_, nullptr)) {
        toModem_.clear();
        if (readable_) readable_->setEnabled(true);
    } else if (readable_) {
        readable_->setEnabled(false);
    }
}

void PtyBridge::onBytesWritten(qint64 /*count*/) {
    passToModem();
}

void PtyBridge::onReadyRead() {
    if (!toPty_.isEmpty()) return;  // the pty still has to take the last bytes
    toPty_ = modem_.readAll();
    writeToPty();
}

void PtyBridge::writeToPty() {
    while (!toPty_.isEmpty() && master_ >= 0) {
        const ssize_t n = ::write(master_, toPty_.constData(), toPty_.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // EAGAIN: the pty is full, wait until it can take more
        }
        toPty_.remove(0, n);
    }
    if (writable_) writable_->setEnabled(!toPty_.isEmpty());
    // onReadyRead() leaves bytes in the modem while toPty_ is occupied, so they are fetched here
    // once it empties.
    if (toPty_.isEmpty() && modem_.bytesAvailable() > 0) {
        toPty_ = modem_.readAll();
        if (!toPty_.isEmpty()) writeToPty();
    }
}

}  // namespace wp
