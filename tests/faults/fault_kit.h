// What the fault tests share: the fault relay as a process, a call between two copies that may
// pass through it, and the one rule every damaged call must keep: a file stored under any name
// holds exactly the bytes that were sent under that name, a copy that says "complete" has every
// file, and no half-written temporary file stays behind except a partial kept (with its record)
// for the next call to continue.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/xattr.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <memory>
#include <vector>

#include "../e2e/copies.h"

namespace wp::testing {

inline const QString kWaitingForCall = QStringLiteral("送信側からのダイヤルを待っています");
inline const QString kReceiveInterrupted = QStringLiteral("ファイル受信を中断しました。");
inline const QString kSendInterrupted = QStringLiteral("ファイル送信を中断しました。");

// wirepost-faultline relaying calls to a receiving copy's modem.
class FaultLine {
  public:
    ~FaultLine() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool start(quint16 target, const QStringList& faults) {
        QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                         QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(target)};
        process_.start(BuiltProgram("wirepost-faultline"), args + faults);
        if (!process_.waitForStarted(kReadyLimitMs)) return false;
        QElapsedTimer t;
        t.start();
        while (!process_.canReadLine() && t.elapsed() < kReadyLimitMs &&
               process_.state() != QProcess::NotRunning)
            process_.waitForReadyRead(100);
        QByteArray line = process_.readLine().trimmed();  // "listening 127.0.0.1:PORT"
        port_ = line.mid(line.lastIndexOf(':') + 1).toUShort();
        return line.startsWith("listening") && port_ != 0;
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

  private:
    QProcess process_;
    quint16 port_ = 0;
};

// A file on the sending side.
struct SentFile {
    QString name;
    QByteArray data;
};

inline bool IsTemporary(const QString& entry) {
    return entry.startsWith(QStringLiteral(".wirepost-"));
}

// A partial file kept for a later call to continue: a temporary file that carries its record.
inline bool IsKeptPartial(const QString& dir, const QString& entry) {
    const QByteArray path = QFile::encodeName(dir + entry);
    return IsTemporary(entry) && entry.endsWith(QStringLiteral(".part")) &&
           ::getxattr(path.constData(), "user.wirepost.partial", nullptr, 0) > 0;
}

// Temporary files that are not kept partials: what nothing will ever continue or remove.
inline QStringList StrayTemporaries(const QString& dir) {
    QStringList stray;
    for (const QString& entry : Entries(dir))
        if (IsTemporary(entry) && !IsKeptPartial(dir, entry)) stray << entry;
    return stray;
}

// The sent file a stored entry belongs to: the same name, or the name with "(n)" before the
// extension when a file of that name was already there.
inline const SentFile* OwnerOf(const QString& entry, const std::vector<SentFile>& files) {
    for (const SentFile& f : files) {
        if (entry == f.name) return &f;
        QFileInfo info(f.name);
        QString numbered =
            QRegularExpression::escape(info.completeBaseName()) + QStringLiteral("\\(\\d+\\)") +
            (info.suffix().isEmpty()
                 ? QString()
                 : QStringLiteral("\\.") + QRegularExpression::escape(info.suffix()));
        if (QRegularExpression(QStringLiteral("^") + numbered + QStringLiteral("$"))
                .match(entry)
                .hasMatch())
            return &f;
    }
    return nullptr;
}

// One call from a sending copy to a receiving copy, straight or through the fault relay.
class Call {
  public:
    explicit Call(std::vector<SentFile> files) : files_(std::move(files)) {
        for (const SentFile& f : files_) {
            WriteFile(source_.path() + QLatin1Char('/') + f.name, f.data);
            paths_ << source_.path() + QLatin1Char('/') + f.name;
        }
    }
    Copy& receiver() { return receiver_; }
    Copy& sender() { return sender_; }
    const std::vector<SentFile>& files() const { return files_; }
    QString sourcePath(const QString& name) const {
        return source_.path() + QLatin1Char('/') + name;
    }

    // Starts the receiver and waits until it waits for the call.
    bool answer() {
        const qsizetype before = receiver_.output().count(kWaitingForCall);
        receiver_.receive();
        QElapsedTimer t;
        t.start();
        // The output of earlier calls is kept, so wait for one more notice than it holds.
        while (receiver_.output().count(kWaitingForCall) <= before && t.elapsed() < kReadyLimitMs &&
               receiver_.process().state() != QProcess::NotRunning)
            receiver_.waitForOutput(QStringLiteral("\x01"), 100);
        return receiver_.output().count(kWaitingForCall) > before;
    }
    // Places the call, through a relay with these faults unless faults is empty.
    bool dial(const QStringList& faults = {}) {
        const quint16 port = receiver_.port();
        if (port == 0) return false;
        QString number = receiver_.address();
        if (!faults.isEmpty()) {
            relay_ = std::make_unique<FaultLine>();
            if (!relay_->start(port, faults)) return false;
            number = relay_->address();
        }
        sender_.send(number, paths_);
        return true;
    }
    void finish(int ms = 120000) {
        sendCode_ = sender_.finish(ms);
        recvCode_ = receiver_.finish(ms);
    }
    int sendCode() const { return sendCode_; }
    int recvCode() const { return recvCode_; }
    bool complete() const { return sendCode_ == 0 && recvCode_ == 0; }

    // The rule of every damaged call; `what` names the case in the failure messages.
    void expectNothingLost(const std::string& what, bool senderAlive = true) {
        SCOPED_TRACE(what);
        std::string shown = "\n--- receiver:\n" + receiver_.output().toStdString() +
                            "\n--- sender:\n" + sender_.output().toStdString();
        // 2 (no connection) when the line went before the handshake was through.
        EXPECT_TRUE(recvCode_ >= 0 && recvCode_ <= 2) << "receiver exit " << recvCode_ << shown;
        if (senderAlive) {
            EXPECT_TRUE(sendCode_ >= 0 && sendCode_ <= 2) << "sender exit " << sendCode_ << shown;
        }
        for (const QString& entry : Entries(receiver_.receiveDir())) {
            EXPECT_FALSE(IsTemporary(entry) && !IsKeptPartial(receiver_.receiveDir(), entry))
                << "temporary file left: " << entry.toStdString() << shown;
            if (IsTemporary(entry)) continue;
            const SentFile* owner = OwnerOf(entry, files_);
            EXPECT_TRUE(owner) << "stored under a name nobody sent: " << entry.toStdString()
                               << shown;
            if (owner) {
                EXPECT_TRUE(ReadFile(receiver_.receiveDir() + entry) == owner->data)
                    << "stored with different bytes: " << entry.toStdString() << shown;
            }
        }
        if (recvCode_ == 2) {
            EXPECT_TRUE(Entries(receiver_.receiveDir()).isEmpty()) << shown;
        }
        if (recvCode_ == 0 || sendCode_ == 0) {
            for (const SentFile& f : files_)
                EXPECT_TRUE(QFileInfo::exists(receiver_.receiveDir() + f.name))
                    << "reported complete without " << f.name.toStdString() << shown;
        }
        if (recvCode_ == 1) {
            EXPECT_TRUE(receiver_.output().contains(kReceiveInterrupted)) << shown;
        }
        if (sendCode_ == 1) {
            EXPECT_TRUE(sender_.output().contains(kSendInterrupted)) << shown;
        }
    }

    // The next call in the same program directories, with fresh processes and no faults: no lock,
    // no leftover file and no stale setting may stop it.
    // keepLeftovers leaves what the damaged call left in the receive directory.
    bool answerNextCall(bool keepLeftovers = false) {
        if (!keepLeftovers) {
            for (const QString& entry : Entries(receiver_.receiveDir()))
                QFile::remove(receiver_.receiveDir() + entry);
        }
        relay_.reset();
        return answer();
    }
    void expectNextCallCompleted(const std::string& what) {
        SCOPED_TRACE(what + " / next call in the same directories");
        EXPECT_TRUE(complete()) << receiver_.output().toStdString()
                                << sender_.output().toStdString();
        for (const SentFile& f : files_)
            EXPECT_TRUE(ReadFile(receiver_.receiveDir() + f.name) == f.data);
        for (const QString& entry : Entries(receiver_.receiveDir()))
            EXPECT_FALSE(IsTemporary(entry));
    }

  private:
    QTemporaryDir source_;
    std::vector<SentFile> files_;
    QStringList paths_;
    Copy receiver_, sender_;
    std::unique_ptr<FaultLine> relay_;
    int sendCode_ = -1, recvCode_ = -1;
};

// Runs calls side by side: all receivers answer, all senders dial (faults(i) for call i), all end.
template <typename Faults>
void RunSideBySide(const std::vector<std::unique_ptr<Call>>& calls, Faults faults,
                   int ms = 120000) {
    for (auto& call : calls) ASSERT_TRUE(call->answer()) << call->receiver().output().toStdString();
    for (size_t i = 0; i < calls.size(); ++i) ASSERT_TRUE(calls[i]->dial(faults(i)));
    for (auto& call : calls) call->finish(ms);
}

// Every call again in the same directories without faults, side by side; each must complete.
inline void ExpectNextCallsWork(const std::vector<std::unique_ptr<Call>>& calls,
                                const std::string& what) {
    for (auto& call : calls)
        ASSERT_TRUE(call->answerNextCall()) << call->receiver().output().toStdString();
    for (auto& call : calls) call->dial();
    for (auto& call : calls) call->finish();
    for (auto& call : calls) call->expectNextCallCompleted(what);
}

inline void Signal(Copy& copy, int sig) {
    ::kill(static_cast<pid_t>(copy.process().processId()), sig);
}

}  // namespace wp::testing
