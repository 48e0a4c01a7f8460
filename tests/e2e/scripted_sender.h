// A sender played by the test itself: it calls a receiving copy's network modem directly over
// TCP and speaks the conversation line by line, so a test can send what a correct copy never
// would (hostile names, too few files, a sudden "OFFLINE/"). File contents go through the same
// ZMODEM engine the program uses.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>

#include "copies.h"
#include "zmodem/file_transfer.h"

namespace wp::testing {

class ScriptedSender {
  public:
    // Calls the modem at port and waits until it answers.
    bool call(quint16 port, int ms = 60000) {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        if (!socket_.waitForConnected(ms)) return false;
        return expect("NETMODEM ANSWER\n", ms);
    }
    void sendRaw(const QByteArray& bytes) {
        socket_.write(bytes);
        socket_.flush();
    }
    void sendLine(const QByteArray& line) {
        socket_.write(line + '\r');
        socket_.flush();
    }
    // Waits until text has arrived (anywhere after what earlier expects consumed). Bytes that
    // came just before the receiver hung up still count.
    bool expect(const QByteArray& text, int ms = 60000) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            received_ += take();
            qsizetype at = received_.indexOf(text);
            if (at >= 0) {
                received_.remove(0, at + text.size());
                return true;
            }
            if (t.elapsed() > ms || socket_.state() != QAbstractSocket::ConnectedState) {
                lastUnmatched = received_;
                return false;
            }
            socket_.waitForReadyRead(50);
        }
    }
    // Shakes hands as the calling copy does.
    bool handshake() {
        sendLine("WIREPOST/CLIENT:");
        return expect("WIREPOST/HOST:") && expect("\r");
    }
    // Moves one file with the ZMODEM engine; true when the engine finished.
    bool sendFile(const QString& path, int ms = 60000) {
        QString error;
        auto transfer = zmodem::FileTransfer::Send(path, &error);
        if (!transfer) return false;
        QElapsedTimer t;
        t.start();
        transfer->start(t.elapsed());
        if (!received_.isEmpty()) transfer->onReceived(received_, t.elapsed());
        received_.clear();
        while (transfer->active() && t.elapsed() < ms) {
            QByteArray out;
            while (!(out = transfer->takeOutput(64 * 1024)).isEmpty()) socket_.write(out);
            socket_.flush();
            socket_.waitForReadyRead(20);
            QByteArray in = take();
            if (!in.isEmpty()) transfer->onReceived(in, t.elapsed());
            transfer->onTick(t.elapsed());
            received_ += transfer->takeText();
            if (socket_.state() != QAbstractSocket::ConnectedState) break;
        }
        socket_.write(transfer->takeOutput(64 * 1024));
        socket_.flush();
        received_ += transfer->takeText();
        return transfer->status() == 0;
    }
    // Moves one file with lrzsz's sz, its input and output relayed to the line; true when sz
    // ended with success.
    bool sendFileWithSz(const QString& path, int ms = 60000) {
        QProcess sz;
        sz.start(QStringLiteral("sz"), {path});
        if (!sz.waitForStarted(kReadyLimitMs)) return false;
        sz.write(std::exchange(received_, QByteArray()));
        QElapsedTimer t;
        t.start();
        while (sz.state() == QProcess::Running && t.elapsed() < ms) {
            sz.waitForReadyRead(10);
            socket_.write(sz.readAllStandardOutput());
            socket_.flush();
            socket_.waitForReadyRead(10);
            // What comes after sz has ended is the line's, not sz's.
            if (sz.state() == QProcess::Running) sz.write(take());
        }
        sz.waitForFinished(ms);
        socket_.write(sz.readAllStandardOutput());
        socket_.flush();
        return sz.exitStatus() == QProcess::NormalExit && sz.exitCode() == 0;
    }
    // Every byte that arrived from the line since the call, in order.
    const QByteArray& raw() const { return raw_; }
    // Waits until text has arrived, counting what a file transfer took too.
    bool expectRaw(const QByteArray& text, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!raw_.contains(text) && t.elapsed() < ms &&
               socket_.state() == QAbstractSocket::ConnectedState) {
            socket_.waitForReadyRead(50);
            received_ += take();
        }
        return raw_.contains(text);
    }

    void hangUp() {
        socket_.disconnectFromHost();
        if (socket_.state() != QAbstractSocket::UnconnectedState) socket_.waitForDisconnected(2000);
    }

    QByteArray lastUnmatched;  // what had arrived when an expect gave up

  private:
    QByteArray take() {
        QByteArray in = socket_.readAll();
        raw_ += in;
        return in;
    }

    QTcpSocket socket_;
    QByteArray received_;
    QByteArray raw_;
};

}  // namespace wp::testing
