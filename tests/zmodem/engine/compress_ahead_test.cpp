// Packing ahead on worker threads: the regions' subpackets, taken in order after a sender's own
// packed ones, decode with one receiver's stream into the file; anything but the planned
// subpacket is refused; a region that cannot be read ends the plan and is left to the sender.
// take() never waits: a subpacket its worker has not packed yet is "not yet", and the packer's
// `ready` comes once it is. Dropping a plan while a worker is inside a read of its source
// returns at once, and the source lives until that read is over. The sender sends nothing
// while its next subpacket is not packed and goes on, in the same frame, once it is.
#include <gtest/gtest.h>

#include "harness.h"
#include "thread_events.h"
#include "zmodem/compress_ahead.h"
#include "zmodem/compression.h"
#include "zmodem/source_reads.h"

namespace wp::zmodem::test {
namespace {

using Outcome = CompressAhead::Outcome;

constexpr qint64 kMiB = CompressAhead::kRegionBytes;

// Reads that reach `failFrom` fail, or give a byte less than asked for; counts the reads that
// begin beyond `failFrom`.
class FailingSource : public MemorySource {
  public:
    FailingSource(QByteArray data, qint64 failFrom, bool shortRead)
        : MemorySource(std::move(data)), failFrom_(failFrom), short_(shortRead) {}
    bool read(qint64 offset, qint64 maxBytes, QByteArray& out) override {
        if (offset >= failFrom_) ++readsBeyond;
        if (offset + maxBytes <= failFrom_) return MemorySource::read(offset, maxBytes, out);
        if (!short_) return false;
        return MemorySource::read(offset, maxBytes - 1, out);
    }
    std::atomic<int> readsBeyond{0};

  private:
    const qint64 failFrom_;
    const bool short_;
};

// Decodes what the packer gives from `pos` to the end, as one receiver's stream.
QByteArray TakeToTheEnd(CompressAhead& ahead, Ready& ready, SubpacketDecompressor& receiver,
                        qint64 pos, qint64 size, qint64 subpacket) {
    QByteArray got, piece;
    for (; pos < size; pos += subpacket) {
        const qint64 n = std::min(subpacket, size - pos);
        const CompressAhead::Taken taken = TakeWhenPacked(ahead, ready, pos, n);
        EXPECT_EQ(taken.outcome, Outcome::Packed) << "at " << pos;
        if (taken.outcome != Outcome::Packed || !receiver.unpack(taken.payload, piece)) break;
        got += piece;
    }
    return got;
}

TEST(ZmodemCompressAhead, RegionsContinueTheSendersStream) {
    struct Case {
        const char* name;
        QByteArray data;
        qint64 handOver;  // the sender packs this much itself, then the workers go on
        qint64 subpacket;
        int workers;
        double lineShare;  // payload bytes over file bytes, at most
    } cases[] = {
        {"text", Text(3 * kMiB + 5000, 1), 3 * 8192, 8192, 3, 0.5},
        {"text, odd offset and size", Text(2 * kMiB + 77, 2), 12345, 1000, 1, 0.5},
        {"random", RandomBytes(kMiB + kMiB / 2, 3), 8192, 8192, 2, 1.001},
        // No workers: each region is read and packed when its first subpacket is taken.
        {"text, packed by the taker", Text(2 * kMiB + 300, 10), 8192, 8192, 0, 0.5},
        {"text and random in turns",
         Text(kMiB / 2, 4) + RandomBytes(kMiB, 5) + Text(kMiB, 6) + RandomBytes(3, 7), 0, 8192, 2,
         0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<MemorySource>(c.data);
        SubpacketCompressor own;
        SubpacketDecompressor receiver;
        QByteArray got, piece;
        qint64 pos = 0, lineBytes = 0;
        while (pos < c.handOver) {
            const qint64 n = std::min(c.subpacket, c.handOver - pos);
            const bool last = pos + n >= c.handOver;
            ASSERT_TRUE(receiver.unpack(own.pack(c.data.mid(pos, n), last), piece));
            got += piece;
            pos += n;
        }
        Ready ready;
        CompressAhead ahead(c.workers, ready.notifier());
        ahead.start(source, pos, c.data.size(), c.subpacket);
        while (pos < c.data.size()) {
            const qint64 n = std::min(c.subpacket, c.data.size() - pos);
            const CompressAhead::Taken packed = TakeWhenPacked(ahead, ready, pos, n);
            ASSERT_EQ(packed.outcome, Outcome::Packed) << "at " << pos;
            EXPECT_EQ(packed.fileBytes, n);
            EXPECT_LE(packed.payload.size(), kMaxPackedSubpacket);
            ASSERT_TRUE(receiver.unpack(packed.payload, piece)) << "at " << pos;
            got += piece;
            lineBytes += packed.payload.size();
            pos += n;
        }
        EXPECT_FALSE(ahead.active());
        EXPECT_TRUE(got == c.data);
        EXPECT_LE(double(lineBytes), c.lineShare * double(c.data.size() - c.handOver));
    }
}

TEST(ZmodemCompressAhead, RefusesAnythingButThePlannedSubpacket) {
    const QByteArray data = Text(3 * kMiB, 8);
    auto source = std::make_shared<MemorySource>(data);
    Ready ready;
    CompressAhead ahead(2, ready.notifier());
    EXPECT_EQ(ahead.take(0, 8192).outcome, Outcome::Refused);  // nothing planned
    ahead.start(source, 8192, data.size(), 8192);
    EXPECT_TRUE(ahead.atRegionStart());
    EXPECT_EQ(ahead.take(0, 8192).outcome, Outcome::Refused);
    EXPECT_EQ(ahead.take(8192, 4096).outcome, Outcome::Refused);
    EXPECT_EQ(ahead.take(16384, 8192).outcome, Outcome::Refused);
    ASSERT_EQ(TakeWhenPacked(ahead, ready, 8192, 8192).outcome, Outcome::Packed);  // none taken
    EXPECT_FALSE(ahead.atRegionStart());

    // Given up in the middle of a region and planned again elsewhere (a ZRPOS, a new ZDATA
    // frame): a new stream begins there.
    ahead.cancel();
    EXPECT_FALSE(ahead.active());
    EXPECT_EQ(ahead.take(16384, 8192).outcome, Outcome::Refused);
    const qint64 from = kMiB + 100;
    ahead.start(source, from, data.size(), 8192);
    SubpacketDecompressor receiver;
    EXPECT_TRUE(TakeToTheEnd(ahead, ready, receiver, from, data.size(), 8192) == data.mid(from));
}

TEST(ZmodemCompressAhead, LeavesTheRegionThatCannotBeReadToTheSender) {
    const QByteArray data = Text(4 * kMiB, 9);
    const struct {
        const char* what;
        bool shortRead;
        int workers;
    } cases[] = {
        {"a read that fails, on workers", false, 3},
        {"a read that falls short, on workers", true, 3},
        {"a read that fails, packed by the taker", false, 0},
        {"a read that falls short, packed by the taker", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = std::make_shared<FailingSource>(data, 2 * kMiB + 1, c.shortRead);
        Ready ready;
        CompressAhead ahead(c.workers, ready.notifier());
        ahead.start(source, 0, data.size(), 8192);
        qint64 pos = 0;
        CompressAhead::Taken taken;
        while ((taken = TakeWhenPacked(ahead, ready, pos, 8192)).outcome == Outcome::Packed)
            pos += 8192;
        EXPECT_EQ(taken.outcome, Outcome::Refused);
        EXPECT_EQ(pos, 2 * kMiB);  // the regions before the unreadable one were packed
        EXPECT_FALSE(ahead.active());
        EXPECT_TRUE(ahead.readFailed());
        // The plan ended there: nothing after the unreadable region was read.
        EXPECT_EQ(source->readsBeyond.load(), 0);
        EXPECT_EQ(ahead.take(pos, 8192).outcome, Outcome::Refused);
        ahead.cancel();
        EXPECT_FALSE(ahead.readFailed());
    }
}

// A worker blocked in its region's read: the subpacket it is to pack is "not yet" at every
// take, no wake comes while it waits, and once the read goes on the wake comes and the rest of
// the plan follows.
TEST(ZmodemCompressAhead, NotYetUntilItsWorkerPackedItThenTheWake) {
    const QByteArray data = Text(3 * kMiB + 1000, 11);
    const struct {
        const char* what;
        qint64 blockFrom;  // reads off the test's thread wait from here on
        int workers;
    } cases[] = {
        {"the first region, one worker", 0, 1},
        {"the first region, three workers", 0, 3},
        {"the second region, one worker", kMiB, 1},
        {"the second region, three workers", kMiB, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto gate = std::make_shared<Gate>();
        auto source = std::make_shared<GatedSource>(data, c.blockFrom, gate);
        Ready ready;
        CompressAhead ahead(c.workers, ready.notifier());
        ahead.start(source, 0, data.size(), 8192);
        SubpacketDecompressor receiver;
        QByteArray got = TakeToTheEnd(ahead, ready, receiver, 0, c.blockFrom, 8192);
        ASSERT_TRUE(gate->waitUntil([](Gate& g) { return g.waiting == 1; }));
        const int wakes = ready.seen();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ahead.take(c.blockFrom, 8192).outcome, Outcome::NotYet);
        EXPECT_TRUE(ahead.active());
        EXPECT_EQ(ready.seen(), wakes);
        gate->release();
        EXPECT_TRUE(ready.waitFor(wakes + 1));
        got += TakeToTheEnd(ahead, ready, receiver, c.blockFrom, data.size(), 8192);
        EXPECT_TRUE(got == data);
        EXPECT_FALSE(ahead.active());
    }
}

// The plan is dropped (cancelled, replaced, or the packer destroyed) while a worker waits inside
// a read of its source: that returns at once (the destructor waits for the worker), the sender
// may drop its share of the source at once, and the source goes only when the read is over;
// nothing more of it is read. A new plan is read once the worker is out of the old read.
TEST(ZmodemCompressAhead, DropsAPlanWhoseWorkerIsInsideARead) {
    const QByteArray data = Text(3 * kMiB, 12), other = Text(2 * kMiB + 5, 13);
    enum class Drop { Cancel, NewPlan, Destroy };
    const struct {
        const char* what;
        Drop drop;
    } cases[] = {
        {"cancelled", Drop::Cancel},
        {"a new plan of another file", Drop::NewPlan},
        {"the packer destroyed", Drop::Destroy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto gate = std::make_shared<Gate>();
        auto source = std::make_shared<GatedSource>(data, 0, gate);
        Ready ready;
        auto ahead = std::make_unique<CompressAhead>(2, ready.notifier());
        ahead->start(source, 0, data.size(), 8192);
        ASSERT_TRUE(gate->waitUntil([](Gate& g) { return g.waiting == 1; }));
        source.reset();  // the sender's share goes: the plan and its worker keep the source
        EXPECT_FALSE(gate->now([](Gate& g) { return g.destroyed; }));
        QByteArray got;
        switch (c.drop) {
            case Drop::Cancel:
                ahead->cancel();
                EXPECT_FALSE(ahead->active());
                EXPECT_EQ(ahead->take(0, 8192).outcome, Outcome::Refused);
                gate->release();
                break;
            case Drop::NewPlan: {
                ahead->start(std::make_shared<MemorySource>(other), 0, other.size(), 8192);
                // The worker inside the old read holds up the new plan's first region.
                EXPECT_EQ(ahead->take(0, 8192).outcome, Outcome::NotYet);
                gate->release();
                SubpacketDecompressor receiver;
                got = TakeToTheEnd(*ahead, ready, receiver, 0, other.size(), 8192);
                EXPECT_TRUE(got == other);
                break;
            }
            case Drop::Destroy: {
                std::thread opener([&] { gate->release(); });
                ahead.reset();
                opener.join();
                break;
            }
        }
        ASSERT_TRUE(gate->waitUntil([](Gate& g) { return g.destroyed; }));
        EXPECT_EQ(gate->insideWhenDestroyed, 0);
        EXPECT_EQ(gate->reads, 1);  // the one piece it was reading; nothing after the drop
    }
}

// The sender's side: a read service whose packer works on one worker, a line fast enough to
// pack ahead, and a worker held in its first read. The sender sends nothing more, frame open,
// until the worker has packed the subpacket; woken then, it sends that subpacket at its next
// call, in the same frame.
class PacksOnAWorker : public SourceReads {
  public:
    explicit PacksOnAWorker(std::function<void()> ready) : ready_(std::move(ready)) {}
    void ask(const ReadRequest& request) override { inner_->ask(request); }
    std::optional<ReadResult> poll() override { return inner_->poll(); }
    void cancel() override { inner_->cancel(); }
    std::unique_ptr<CompressAhead> packAhead() override {
        made = true;
        return std::make_unique<CompressAhead>(1, ready_);
    }
    bool made = false;

  private:
    const std::function<void()> ready_;
    const std::shared_ptr<SourceReads> inner_ = ReadsWhenPolled();
};

TEST(ZmodemCompressAhead, TheSenderSendsNothingUntilItsWorkerPackedAndGoesOnWhenWoken) {
    const QByteArray data = Text(5 * kMiB, 14);
    auto gate = std::make_shared<Gate>();
    Ready ready;
    auto reads = std::make_shared<PacksOnAWorker>(ready.notifier());
    auto given = std::make_shared<bool>(false);
    auto stored = std::make_shared<Stored>();
    // The sender's own reads are on this thread: only the worker's wait at the gate.
    Sender sender(
        [&]() -> std::unique_ptr<Source> {
            if (std::exchange(*given, true)) return nullptr;
            return std::make_unique<GatedSource>(data, 0, gate);
        },
        SenderOptions{false, true, true}, reads);
    Receiver receiver(MemorySinks(stored), ReceiverOptions{false, true, true});
    Line line;
    line.toReceiver.bytesPerSecond = line.toSender.bytesPerSecond = 8 << 20;
    line.toReceiver.delayMs = line.toSender.delayMs = 20;
    QByteArray wire;
    line.toReceiver.fault = [&wire](QByteArray& chunk, qint64) { wire += chunk; };
    sender.start(0);
    receiver.start(0);
    for (int tick = 0; tick < 3000 && !reads->made; ++tick) line.run(sender, receiver, 10);
    ASSERT_TRUE(reads->made) << "the sender never handed packing over";
    ASSERT_TRUE(gate->waitUntil([](Gate& g) { return g.waiting == 1; }));
    line.run(sender, receiver, 10);  // what went with the handover
    const qint64 written = line.toReceiver.written;
    line.run(sender, receiver, 1000);
    EXPECT_EQ(line.toReceiver.written, written);
    EXPECT_EQ(sender.bytesPackedAhead(), 0);
    EXPECT_EQ(sender.status(), kMoving);
    EXPECT_EQ(ready.seen(), 0);
    gate->release();
    ASSERT_TRUE(ready.waitFor(1));
    line.run(sender, receiver, 10);  // the subpacket it waited for goes, in the open frame
    EXPECT_GT(line.toReceiver.written, written);
    EXPECT_GE(sender.bytesPackedAhead(), 8192);
    // No new ZDATA header (CRC-16 or CRC-32) since the one that opened the frame.
    qsizetype frameAt = -1;
    for (const char* header : {"*\x18"
                               "A\x0a",
                               "*\x18"
                               "C\x0a"}) {
        frameAt = std::max(frameAt, wire.indexOf(header));
        EXPECT_EQ(wire.indexOf(header, written), -1);
    }
    EXPECT_GE(frameAt, 0);
    // From here the simulated line runs far faster than the worker packs, and the sender may
    // take packing back; whichever way, the file arrives whole.
    line.run(sender, receiver, 600000);
    EXPECT_EQ(sender.status(), kFinished) << sender.errorText().toStdString();
    EXPECT_TRUE(stored->finished && stored->complete == data);
}

}  // namespace
}  // namespace wp::zmodem::test
