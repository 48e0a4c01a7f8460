// Two headless copies whose network modems speak TLS ("net:127.0.0.1:0,tls"), each in a
// program directory of its own with its own key, introduced to each other as a user would:
// each prints its fingerprint, the receiver lists the sender in CALLERS.DAT, the sender pins
// the receiver in NETBOOK.DAT under number 1001.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QRegularExpression>

#include "../e2e/copies.h"

namespace wp::testing {

inline const QString kWaiting = QStringLiteral("送信側からのダイヤルを待っています");
inline const QString kNumber = QStringLiteral("1001");

struct Ended {
    int code = -1;
    QString out;
    QString err;
};

// The program run to its end.
inline Ended RunWirePost(const QStringList& args) {
    QProcess p;
    p.start(BuiltProgram("wirepost"), args);
    Ended run;
    if (!p.waitForFinished(kReadyLimitMs)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

// Whether lines hold text as a line of its own: a message's first line carries the program's
// title before it.
inline bool Said(const QStringList& lines, const QString& text) {
    return lines.contains(text) || lines.contains(QStringLiteral("[WirePost V1.1] ") + text);
}

// What `wirepost --dir DIR --fingerprint` prints, without its line end; empty on failure.
inline QString FingerprintOf(const QString& dir) {
    const Ended run = RunWirePost({QStringLiteral("--dir"), dir, QStringLiteral("--fingerprint")});
    if (run.code != 0 || !run.out.endsWith(QLatin1Char('\n'))) return {};
    return run.out.chopped(1);
}

inline void WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
}

inline void SetMode(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

class TlsPair {
  public:
    TlsPair() {
        receiver_.setModemOptions(QStringLiteral(",tls"));
        sender_.setModemOptions(QStringLiteral(",tls"));
    }
    Copy& receiver() { return receiver_; }
    Copy& sender() { return sender_; }
    QString receiverKey() const { return receiverKey_; }
    QString senderKey() const { return senderKey_; }

    // Both print their fingerprints (making their keys) and are introduced to each other.
    bool introduce() {
        receiverKey_ = FingerprintOf(receiver_.dir());
        senderKey_ = FingerprintOf(sender_.dir());
        if (receiverKey_.isEmpty() || senderKey_.isEmpty()) return false;
        listCaller(senderKey_);
        return true;
    }
    void listCaller(const QString& fingerprint) {
        WriteText(receiver_.dir() + QStringLiteral("CALLERS.DAT"),
                  "# who may leave files here\n" + fingerprint.toLatin1() + "  sender\n");
    }
    // NETBOOK.DAT of the sender: 1001 leads to address, pinned to pin ("" for none).
    void pin(const QString& address, const QString& pin) {
        WriteText(sender_.dir() + QStringLiteral("NETBOOK.DAT"),
                  "1001  " + address.toLatin1() + "  " + pin.toLatin1() + "\n");
    }
    // Starts the receiver and waits until it waits for the call (a later wait of a receiver
    // that goes on: one more notice than the output holds).
    bool answer() {
        const qsizetype before = receiver_.output().count(kWaiting);
        if (receiver_.process().state() == QProcess::NotRunning) receiver_.receive();
        QElapsedTimer t;
        t.start();
        while (receiver_.output().count(kWaiting) <= before && t.elapsed() < kReadyLimitMs &&
               receiver_.process().state() != QProcess::NotRunning)
            receiver_.waitForOutput(QStringLiteral("\x01"), 100);
        return receiver_.output().count(kWaiting) > before;
    }
    void send(const QStringList& files) { sender_.send(kNumber, files); }
    std::string shown() {
        return "\n--- receiver:\n" + receiver_.output().toStdString() + "\n--- sender:\n" +
               sender_.output().toStdString();
    }

  private:
    Copy receiver_, sender_;
    QString receiverKey_, senderKey_;
};

}  // namespace wp::testing
