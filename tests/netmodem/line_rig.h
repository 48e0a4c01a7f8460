// Network modems as lines in this process, with what each one delivered, and a wait that runs
// the real event loop until something holds (or a generous limit passes).
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>

#include "line/netmodem/net_modem_backend.h"

namespace wp::test {

// Runs events until done() holds; false after limitMs of real time (a limit for what never
// comes, far beyond what a loaded machine needs).
inline bool WaitUntil(const std::function<bool()>& done, int limitMs = 60'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QTimer tick;
        tick.start(10);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

class ModemLine : public LineBackendListener {
  public:
    explicit ModemLine(const QString& entry = QStringLiteral("net:0"), const QString& keyDir = {},
                       const QString& phoneBook = {}) {
        QString error;
        modem = std::make_unique<NetModemBackend>(*ParseNetModemSpec(entry, &error));
        modem->setListener(this);
        if (!keyDir.isEmpty()) modem->setKeyDir(keyDir);
        if (!phoneBook.isEmpty()) modem->setPhoneBookPath(phoneBook);
        modem->open(&error);
    }
    ~ModemLine() override { modem->setListener(nullptr); }

    void onReadyRead() override { received += modem->readAll(); }
    void onBytesWritten(qint64 count) override { written += count; }
    void onLineEvent(int code, const QString& text) override {
        if (code == LineCode::Ring) ++rings;
        if (code == LineCode::CarrierChanged) carrierEvents.push_back(modem->carrier());
        if (code == LineCode::CallRefused) refusedCalls << text;
        if (code == LineCode::DialRefused) ++refusedDials;
    }

    void send(const QByteArray& bytes) {
        QString error;
        ASSERT_TRUE(modem->write(bytes, &error)) << error.toStdString();
    }
    // Waits for text in what arrived; takes everything up to and including it.
    bool expect(const QByteArray& text, int limitMs = 60'000) {
        const bool found = WaitUntil([&] { return received.contains(text); }, limitMs);
        if (found) received.remove(0, received.indexOf(text) + text.size());
        return found;
    }
    QByteArray dialString() const {
        return "ATDT127.0.0.1:" + QByteArray::number(modem->listeningPort()) + "\r";
    }

    std::unique_ptr<NetModemBackend> modem;
    QByteArray received;
    qint64 written = 0;
    int rings = 0;
    std::vector<bool> carrierEvents;
    QStringList refusedCalls;  // the notices of callers a tls modem turned away
    int refusedDials = 0;
};

}  // namespace wp::test
