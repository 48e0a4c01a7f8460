#include "fault_relay.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <deque>

namespace wp {

namespace {

// Bytes a direction holds (unsent in the target socket, or waiting out the delay) before it
// stops reading, so a slow side slows the other down instead of filling memory.
constexpr qint64 kMaxHeldBytes = qint64{256} * 1024;
constexpr qint64 kReadChunkBytes = qint64{16} * 1024;

class Relay;

// One direction of one relayed connection.
struct Pipe {
    QTcpSocket* from = nullptr;
    QTcpSocket* to = nullptr;
    QRandomGenerator random;
    qint64 seen = 0;          // bytes read, for the spared start
    QByteArray tail;          // the last bytes read, for a cutBefore text split between reads
    int occurrences = 0;      // of cutBefore so far
    bool cutPending = false;  // the last delayed chunk ends where the connection is cut
    std::deque<std::pair<qint64, QByteArray>> delayed;  // release time, bytes
    qint64 delayedBytes = 0;
    bool fromClosed = false;
};

// Both directions of one connection; deletes itself and its sockets when done.
class Relay : public QObject {
  public:
    Relay(QTcpSocket* inbound, const NetAddress& target, const FaultSettings& faults,
          quint64 number)
        : faults_(faults) {
        auto* outbound = new QTcpSocket(this);
        inbound->setParent(this);
        pipes_[0].from = inbound;
        pipes_[0].to = outbound;
        pipes_[1].from = outbound;
        pipes_[1].to = inbound;
        for (int i = 0; i < 2; ++i) {
            Pipe& pipe = pipes_[i];
            pipe.random.seed(static_cast<quint32>(faults.seed * 1000003u + number * 2 + i));
            pipe.from->setReadBufferSize(kReadChunkBytes * 4);
            connect(pipe.from, &QTcpSocket::readyRead, this, [this] { pump(); });
            connect(pipe.to, &QTcpSocket::bytesWritten, this, [this] { pump(); });
            connect(pipe.from, &QTcpSocket::disconnected, this, [this, i] {
                pipes_[i].fromClosed = true;
                pump();
            });
        }
        // A line passes each byte on once its delay is out: the relay's own sockets must not
        // hold a short write back for the acknowledgement of the one before (Nagle's rule),
        // which would add up to a delayed acknowledgement's 40 ms to a reply.
        inbound->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(outbound, &QTcpSocket::connected, this, [this, outbound] {
            outbound->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            pump();
        });
        connect(outbound, &QTcpSocket::errorOccurred, this, [this, outbound] {
            if (outbound->state() != QAbstractSocket::ConnectedState) finish();
        });
        if (!faults.recordPath.isEmpty()) {
            record_.setFileName(faults.recordPath);
            if (!record_.open(QIODevice::WriteOnly | QIODevice::Append))
                std::fprintf(stderr, "wirepost-faultline: cannot record to %s\n",
                             qPrintable(faults.recordPath));
        }
        delayTimer_.setSingleShot(true);
        connect(&delayTimer_, &QTimer::timeout, this, [this] { pump(); });
        clock_.start();
        outbound->connectToHost(target.host, target.port);
    }

  private:
    bool ready() const { return pipes_[0].to->state() == QAbstractSocket::ConnectedState; }

    void pump() {
        if (done_) return;
        if (!ready()) {
            // The target side went away (or never came) after the caller's side: the connection
            // is over all the same.
            if (pipes_[0].fromClosed || pipes_[1].fromClosed) finish();
            return;
        }
        for (Pipe& pipe : pipes_) {
            readInto(pipe);
            release(pipe);
            if (done_) return;
        }
        for (Pipe& pipe : pipes_) {
            // A side that closed is passed on once what it sent has gone through.
            // (A stalled line passes nothing more: then at once.)
            if (pipe.fromClosed && pipe.from->bytesAvailable() == 0 &&
                (pipe.delayed.empty() || held_)) {
                finish();
                return;
            }
        }
        scheduleDelay();
    }

    void readInto(Pipe& pipe) {
        while (!pipe.cutPending && pipe.to->bytesToWrite() + pipe.delayedBytes < kMaxHeldBytes) {
            const QByteArray chunk = pipe.from->read(kReadChunkBytes);
            if (chunk.isEmpty()) return;
            QByteArray damaged = damage(pipe, chunk);
            const qsizetype cutAt = cutPoint(pipe, damaged);
            if (cutAt >= 0) {
                damaged.truncate(cutAt);
                pipe.cutPending = true;
            }
            pipe.delayedBytes += damaged.size();
            pipe.delayed.emplace_back(clock_.elapsed() + faults_.delayMs, std::move(damaged));
        }
    }

    // Where in chunk (the bytes just read) the connection is cut before faults_.cutBefore:
    // the start of its counted occurrence, or 0 when that began in an earlier read; -1 when
    // the chunk holds no such end.
    qsizetype cutPoint(Pipe& pipe, const QByteArray& chunk) const {
        const QByteArray& text = faults_.cutBefore;
        if (text.isEmpty()) return -1;
        const QByteArray joined = pipe.tail + chunk;
        const qsizetype offset = pipe.tail.size();  // where chunk starts in joined
        pipe.tail = joined.right(text.size() - 1);
        for (qsizetype at = joined.indexOf(text); at >= 0; at = joined.indexOf(text, at + 1)) {
            if (at + text.size() <= offset) continue;  // counted with the earlier read
            if (++pipe.occurrences == faults_.cutOccurrence)
                return std::max<qsizetype>(0, at - offset);
        }
        return -1;
    }

    QByteArray damage(Pipe& pipe, const QByteArray& chunk) const {
        // A relay that only delays (most benchmarks) draws nothing: three draws per byte would
        // make the relay, not the line, set the pace of a fast call.
        if (faults_.dropRate <= 0 && faults_.flipRate <= 0) {
            pipe.seen += chunk.size();
            return chunk;
        }
        QByteArray out;
        out.reserve(chunk.size());
        for (char c : chunk) {
            if (pipe.seen++ < faults_.spare) {
                out += c;
                continue;
            }
            // Both draws are made for every byte, so one fault's rate does not move the other's.
            const double dropDraw = pipe.random.generateDouble();
            const double flipDraw = pipe.random.generateDouble();
            const int bit = static_cast<int>(pipe.random.bounded(8));
            if (dropDraw < faults_.dropRate) continue;
            if (flipDraw < faults_.flipRate) c = static_cast<char>(c ^ (1 << bit));
            out += c;
        }
        return out;
    }

    void release(Pipe& pipe) {
        const qint64 now = clock_.elapsed();
        while (!held_ && !pipe.delayed.empty() && pipe.delayed.front().first <= now) {
            QByteArray bytes = std::move(pipe.delayed.front().second);
            pipe.delayed.pop_front();
            pipe.delayedBytes -= bytes.size();
            if (pipe.cutPending && pipe.delayed.empty()) {
                done_ = true;  // flush() below may signal back into pump()
                passed_ += bytes.size();
                pass(pipe, bytes);
                pipe.to->flush();
                cut();
                return;
            }
            if (faults_.holdAfter > 0 && passed_ + bytes.size() >= faults_.holdAfter) {
                const qint64 allowed = faults_.holdAfter - passed_;
                pass(pipe, bytes.left(allowed));
                passed_ = faults_.holdAfter;
                bytes.remove(0, allowed);
                pipe.delayedBytes += bytes.size();
                pipe.delayed.emplace_front(0, std::move(bytes));  // never released
                held_ = true;
                std::printf("holding %lld\n", static_cast<long long>(passed_));
                std::fflush(stdout);
                return;
            }
            if (faults_.cutAfter > 0 && passed_ + bytes.size() >= faults_.cutAfter) {
                bytes.truncate(faults_.cutAfter - passed_);
                passed_ = faults_.cutAfter;
                done_ = true;  // flush() below may signal back into pump()
                pass(pipe, bytes);
                pipe.to->flush();
                cut();
                return;
            }
            passed_ += bytes.size();
            pass(pipe, bytes);
        }
    }

    void pass(Pipe& pipe, const QByteArray& bytes) {
        if (record_.isOpen()) {
            record_.write(bytes);
            record_.flush();
        }
        pipe.to->write(bytes);
    }

    void scheduleDelay() {
        // Held bytes are never released: a timer for them would fire at once, again and again.
        if (held_) {
            delayTimer_.stop();
            return;
        }
        qint64 next = -1;
        for (const Pipe& pipe : pipes_)
            if (!pipe.delayed.empty())
                next = next < 0 ? pipe.delayed.front().first
                                : std::min(next, pipe.delayed.front().first);
        if (next >= 0)
            delayTimer_.start(static_cast<int>(std::max<qint64>(0, next - clock_.elapsed())));
    }

    void report() {
        if (!faults_.report || reported_) return;
        reported_ = true;
        std::printf("ended %lld\n", static_cast<long long>(passed_));
        std::fflush(stdout);
    }

    void cut() {
        report();
        done_ = true;
        for (Pipe& pipe : pipes_) pipe.from->abort();
        deleteLater();
    }

    void finish() {
        if (done_) return;
        report();
        done_ = true;
        for (Pipe& pipe : pipes_) {
            pipe.from->disconnect(this);
            if (pipe.from->state() == QAbstractSocket::ConnectedState)
                pipe.from->disconnectFromHost();
        }
        QTimer::singleShot(5000, this, [this] {
            for (Pipe& pipe : pipes_) pipe.from->abort();
            deleteLater();
        });
        int open = 0;
        for (Pipe& pipe : pipes_) {
            if (pipe.from->state() != QAbstractSocket::UnconnectedState) {
                ++open;
                connect(pipe.from, &QTcpSocket::disconnected, this, [this] {
                    if (pipes_[0].from->state() == QAbstractSocket::UnconnectedState &&
                        pipes_[1].from->state() == QAbstractSocket::UnconnectedState)
                        deleteLater();
                });
            }
        }
        if (open == 0) deleteLater();
    }

    FaultSettings faults_;
    Pipe pipes_[2];
    QTimer delayTimer_;
    QElapsedTimer clock_;
    QFile record_;
    qint64 passed_ = 0;
    bool done_ = false;
    bool held_ = false;
    bool reported_ = false;
};

}  // namespace

FaultRelay::FaultRelay(const NetAddress& target, const FaultSettings& faults)
    : target_(target), faults_(faults) {
    connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

bool FaultRelay::listen(const NetAddress& address, QString* error) {
    QHostAddress host;
    if (!host.setAddress(address.host)) {
        if (address.host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
            *error = QStringLiteral("not an IP address: %1").arg(address.host);
            return false;
        }
        host = QHostAddress(QHostAddress::LocalHost);
    }
    if (server_.listen(host, address.port)) return true;
    *error = server_.errorString();
    return false;
}

void FaultRelay::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection())
        new Relay(socket, target_, faults_, connections_++);
}

}  // namespace wp
