// Copies of the program run as separate processes, each in a program directory of its own,
// talking through their built-in network modems on loopback.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QTemporaryDir>

#include "../common/refusing_port.h"

namespace wp::testing {

inline QString BuiltProgram(const char* name) {
    return QStringLiteral(WIREPOST_BINARY_DIR "/") + QString::fromLatin1(name);
}

// How long a test waits for a copy or a tool to show it stands ready. Only a machine far
// behind takes more than a second; the limit only ends a wait for something that never comes.
inline constexpr int kReadyLimitMs = 60000;

// The line a copy shows once its network modem listens on the port the system chose.
inline const QString kListeningAt = QStringLiteral("着信を待つアドレス: ");

// The port of the last "着信を待つアドレス: HOST:PORT" line in text from `from` on; 0 when
// there is none yet.
inline quint16 ReportedPort(const QString& text, qsizetype from = 0) {
    const qsizetype at = text.lastIndexOf(kListeningAt);
    if (at < from) return 0;
    const qsizetype end = text.indexOf(QLatin1Char('\n'), at);
    if (end < 0) return 0;
    const QString address = text.mid(at + kListeningAt.size(), end - at - kListeningAt.size());
    return address.mid(address.lastIndexOf(QLatin1Char(':')) + 1).toUShort();
}

// A copy of the program in a program directory of its own. Its network modem listens on a port
// the system chooses ("net:127.0.0.1:0") and shows it; port() reads it from there, so no port
// is chosen before the copy binds it (another test could take it in between).
class Copy {
  public:
    Copy() = default;
    ~Copy() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QString dir() const { return dir_.path() + QLatin1Char('/'); }
    QString receiveDir() const { return dir() + QStringLiteral("DOWNLOAD/"); }
    // The port the network modem of the running copy listens on; waits until the copy shows
    // it, 0 when it never does.
    quint16 port() {
        QElapsedTimer t;
        t.start();
        while (ReportedPort(err_, runStart_) == 0 && t.elapsed() < kReadyLimitMs &&
               process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(100);
            readErrors();
        }
        readErrors();
        return ReportedPort(err_, runStart_);
    }
    QString address() { return QStringLiteral("127.0.0.1:%1").arg(port()); }

    // The line this copy uses instead of its own network modem (a device path).
    void setLine(const QString& entry) { line_ = entry; }
    // Options after the network modem's address from the next start on (",paced=SPEED").
    void setModemOptions(const QString& options) { modemOptions_ = options; }

    void start(const QStringList& args) {
        QStringList all{
            QStringLiteral("--dir"), dir_.path(), QStringLiteral("--port"),
            line_.isEmpty() ? QStringLiteral("net:127.0.0.1:0") + modemOptions_ : line_};
        all += args;
        runStart_ = err_.size();
        decoder_.resetState();
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(BuiltProgram("wirepost"), all);
        process_.waitForStarted(kReadyLimitMs);
    }
    void receive() { start({QStringLiteral("--receive")}); }
    void send(const QString& number, const QStringList& files) {
        start(QStringList{QStringLiteral("--send"), number} + files);
    }
    // Waits for the end; the exit code, or -1 when it did not end within the limit.
    int finish(int ms = 120000) {
        // A copy that has already ended gives its code at once.
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(ms)) return -1;
        readErrors();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    // What the copy printed, one shown line per entry.
    QStringList lines() const { return err_.split(QLatin1Char('\n')); }
    QString output() const { return err_; }
    bool waitForOutput(const QString& text, int ms = kReadyLimitMs) {
        QElapsedTimer t;
        t.start();
        while (!err_.contains(text) && t.elapsed() < ms &&
               process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(100);
            readErrors();
        }
        readErrors();
        return err_.contains(text);
    }
    QProcess& process() { return process_; }

  private:
    // Takes what the copy wrote so far; a character split between two reads is decoded whole.
    void readErrors() { err_ += decoder_.decode(process_.readAllStandardError()); }

    QTemporaryDir dir_;
    QString line_;
    QString modemOptions_;
    QProcess process_;
    QString err_;
    QStringDecoder decoder_{QStringDecoder::Utf8};
    qsizetype runStart_ = 0;  // where the output of the latest run begins in err_
};

inline QByteArray RandomBytes(qint64 n, quint32 seed) {
    QByteArray data(n, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qint64 i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<char>(x);
    }
    return data;
}

inline void WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
}

inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

}  // namespace wp::testing
