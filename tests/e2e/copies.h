// Copies of the program run as separate processes, each in a program directory of its own,
// talking through their built-in network modems on loopback.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

namespace wp::testing {

inline QString BuiltProgram(const char* name) {
    return QStringLiteral(WIREPOST_BINARY_DIR "/") + QString::fromLatin1(name);
}

// A loopback port nobody listens on right now.
inline quint16 FreePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

class Copy {
public:
    Copy() : port_(FreePort()) {}
    ~Copy() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QString dir() const { return dir_.path() + QLatin1Char('/'); }
    QString receiveDir() const { return dir() + QStringLiteral("DOWNLOAD/"); }
    quint16 port() const { return port_; }
    // Picks another free port for the next run: under a loaded test run another test may have
    // taken this one since it was freed.
    void renewPort() { port_ = FreePort(); }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

    // The line this copy uses instead of its own network modem (a device path).
    void setLine(const QString& entry) { line_ = entry; }

    void start(const QStringList& args) {
        QStringList all {QStringLiteral("--dir"), dir_.path(), QStringLiteral("--port"),
                         line_.isEmpty() ? QStringLiteral("net:") + address() : line_};
        all += args;
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(BuiltProgram("wirepost"), all);
        process_.waitForStarted(10000);
    }
    void receive() { start({QStringLiteral("--receive")}); }
    void send(const QString& number, const QStringList& files) {
        start(QStringList {QStringLiteral("--send"), number} + files);
    }
    // Waits for the end; the exit code, or -1 when it did not end within the limit.
    int finish(int ms = 120000) {
        if (!process_.waitForFinished(ms)) return -1;
        err_ += QString::fromUtf8(process_.readAllStandardError());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    // What the copy printed, one shown line per entry.
    QStringList lines() const { return err_.split(QLatin1Char('\n')); }
    QString output() const { return err_; }
    bool waitForOutput(const QString& text, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!err_.contains(text) && t.elapsed() < ms) {
            process_.waitForReadyRead(100);
            err_ += QString::fromUtf8(process_.readAllStandardError());
        }
        return err_.contains(text);
    }
    QProcess& process() { return process_; }

private:
    QTemporaryDir dir_;
    quint16 port_;
    QString line_;
    QProcess process_;
    QString err_;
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
