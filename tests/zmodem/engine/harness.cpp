/*
 * Joins two engines in simulated time, with random data and bit errors that repeat for the same
 * seed. Each tick gives both engines the new time, then serves one direction after the other.
 * Output passes the fault hook into a queue, leaves it at the byte rate and reaches the peer once
 * its delay is over.
 */
#include "harness.h"

#include "zmodem/pump.h"

namespace wp::zmodem::test {

QByteArray RandomBytes(qsizetype n, unsigned seed) {
    std::mt19937 gen(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) out[i] = char(gen() & 0xFF);
    return out;
}

QByteArray Text(qsizetype n, unsigned seed) {
    static const char* words[] = {"modem", "line",  "transfer", "の",     "file", "receiver",
                                  "data",  "error", "position", "sender", "8192", "\r\n"};
    std::mt19937 gen(seed);
    QByteArray out;
    while (out.size() < n) {
        out += words[gen() % 12];
        out += ' ';
    }
    return out.left(n);
}

SourceQueue OneSource(QByteArray data) {
    auto left = std::make_shared<bool>(true);
    return [left, data]() -> std::unique_ptr<Source> {
        // Copies of the queue share the flag, so the file comes once, then null.
        if (!std::exchange(*left, false)) return nullptr;
        return std::make_unique<MemorySource>(data);
    };
}

SinkFactory MemorySinks(std::shared_ptr<Stored> stored) {
    return [stored](const FileOffer& offer, QString*) -> std::unique_ptr<Sink> {
        stored->offer = offer;
        return std::make_unique<MemorySink>(stored);
    };
}

Fault BitErrors(qint64 meanGap, unsigned seed) {
    auto gen = std::make_shared<std::mt19937>(seed);
    auto next = std::make_shared<qint64>(-1);
    return [=](QByteArray& chunk, qint64 at) {
        std::geometric_distribution<qint64> gap(1.0 / double(meanGap));
        if (*next < 0) *next = gap(*gen);
        // `next` counts from the start of the output and outlives the chunk: at 130, a 50-byte
        // chunk from offset 100 has its byte 30 hit. The gap averages meanGap - 1, hence the 1
        // added below.
        while (*next < at + chunk.size()) {
            if (*next >= at) chunk[*next - at] = char(chunk[*next - at] ^ (1 << ((*gen)() % 8)));
            *next += 1 + gap(*gen);
        }
    };
}

Fault ErrorAndItsResentFrame(qint64 errorAt, qint64 intoFrame, std::shared_ptr<int> flipped,
                             std::function<void()> onError) {
    return [=](QByteArray& chunk, qint64 at) {
        if (*flipped == 0 && at + chunk.size() > errorAt) {
            const qsizetype i = qsizetype(std::max(errorAt, at) - at);
            chunk[i] = char(chunk[i] ^ 0x10);
            *flipped = 1;
            if (onError) onError();
            // A header in this same chunk was written before the peer could see the error, so it
            // is not the resent frame.
            return;
        }
        const qsizetype header = chunk.indexOf("\x2a\x18\x43\x0a");  // ZPAD ZDLE 'C' ZDATA
        if (*flipped == 1 && header >= 0 && header + intoFrame < chunk.size()) {
            chunk[header + intoFrame] = char(chunk[header + intoFrame] ^ 0x10);
            *flipped = 2;
        }
    };
}

namespace {

// The port of one direction: what the engine wrote waits in `queued` until the line takes it.
class DirectionPort : public OutputPort {
  public:
    explicit DirectionPort(Direction& d) : d_(d) {}
    qint64 bytesQueued() const override { return d_.queued.size(); }
    bool write(const QByteArray& bytes) override {
        QByteArray out = bytes;
        if (d_.fault) d_.fault(out, d_.written);
        d_.written += bytes.size();
        d_.queued += out;
        return true;
    }
    // With 100 bytes queued and 16 kept, the newest 84 go; `written` still counts them, so fault
    // offsets never step back.
    void purge() override { d_.queued.truncate(d_.keptOnPurge); }

  private:
    Direction& d_;
};

void Carry(Direction& d, Engine& from, Engine& to, qint64 tickMs, qint64 nowMs) {
    DirectionPort port(d);
    PumpOutput(from, port);
    qint64 n = d.queued.size();
    if (d.bytesPerSecond > 0) {
        const double perTick = double(d.bytesPerSecond) * double(tickMs) / 1000.0;
        // Fractions carry over: at 250 bytes/s and 10 ms ticks, 2 bytes go, then 3. The cap stops
        // an idle line from saving up more than 64 bytes beyond one tick's share.
        d.credit = std::min(d.credit + perTick, perTick + 64.0);
        n = std::min<qint64>(n, qint64(d.credit));
        d.credit -= double(n);
    }
    if (n > 0) {
        d.onTheLine.emplace_back(nowMs + d.delayMs, d.queued.left(n));
        d.queued.remove(0, n);
        d.carried += n;
    }
    while (!d.onTheLine.empty() && d.onTheLine.front().first <= nowMs) {
        const QByteArray chunk = std::move(d.onTheLine.front().second);
        d.onTheLine.pop_front();
        // A silent direction still takes bytes off the queue and counts them as carried, so the
        // writing engine sees its output drain.
        if (!d.silent) to.onReceived(chunk, nowMs);
    }
}

}  // namespace

void Line::run(Sender& sender, Receiver& receiver, qint64 limitMs) {
    const qint64 end = nowMs + limitMs;
    while (nowMs < end && (sender.active() || receiver.active())) {
        nowMs += tickMs;
        sender.onTick(nowMs);
        receiver.onTick(nowMs);
        // This direction goes first, so without delay the receiver's answer can reach the sender
        // within the same tick; the sender's reply waits for the next.
        Carry(toReceiver, sender, receiver, tickMs, nowMs);
        Carry(toSender, receiver, sender, tickMs, nowMs);
        senderText += sender.takeText();
        receiverText += receiver.takeText();
    }
}

}  // namespace wp::zmodem::test
