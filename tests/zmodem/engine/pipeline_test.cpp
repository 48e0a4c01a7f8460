// Two copies of the engine in one call of several files, as the serial component runs them:
// one sender and one receiver per file, the receiver offering to pipeline. The first session
// teaches the sender the offer; from the second on the sender's file header goes at once,
// without ZRQINIT, and every session ends with a ZFIN that needs no answer. A damaged header
// or a cut at each step of a pipelined session: a file counts as sent only when the receiver
// stored it, no protocol byte reaches the sender's text, and the receiver's text holds nothing
// but whole lines (what follows it is the conversation's next line).
#include <gtest/gtest.h>

#include "../../common/zmodem_headers.h"
#include "harness.h"
#include "zmodem/decoder.h"

namespace wp::zmodem::test {
namespace {

using namespace headers;

constexpr qint64 kDelayMs = 150;

// Letters only: the data needs no escapes, so ZPAD ZDLE marks the start of a header and
// nothing else.
QByteArray Letters(qsizetype n, unsigned seed) {
    std::mt19937 gen(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (char& c : out) c = char('a' + gen() % 26);
    return out;
}

// What a fault does to the header it hits.
enum class Hit { None, Damage, Cut };

// Per session: whether the line was cut (both directions then carry nothing more), and how
// many headers the fault hit.
struct FaultState {
    bool cut = false;
    int hits = 0;
};

// Damages (a bit of its type or position) or cuts the line before the `index`-th header
// (counted from 0) the engine writes in this direction.
Fault AtHeader(Hit hit, int index, std::shared_ptr<FaultState> state) {
    auto count = std::make_shared<int>(0);
    return [=](QByteArray& chunk, qint64) {
        if (state->cut) return chunk.clear();
        for (qsizetype at = chunk.indexOf("*\x18"); at >= 0; at = chunk.indexOf("*\x18", at + 2)) {
            if ((*count)++ != index) continue;
            ++state->hits;
            if (hit == Hit::Cut) {
                chunk.truncate(at);
                state->cut = true;
                return;
            }
            if (hit == Hit::Damage && at + 4 < chunk.size())
                chunk[at + 4] = char(chunk[at + 4] ^ 0x04);
            return;
        }
    };
}

struct Outcome {
    bool senderDone = false, receiverDone = false, stored = false;
    int filesSent = 0;
    QByteArray senderOut;  // the first output of the sender, before any answer
    QByteArray senderText, receiverText;
    std::vector<int> receiverHeaders;  // what the receiver wrote, headers in order
};

// One file's session. `offer` is what the sender learned in the session before (none in the
// first): the sender then starts ahead of the receiver, as the conversation starts it before
// "GO!". Faults apply to this session only.
Outcome RunSession(const QByteArray& data, std::optional<HeaderBytes>& offer, Fault toReceiver,
                   Fault toSender) {
    auto stored = std::make_shared<Stored>();
    SenderOptions so;
    so.allowPipelining = true;
    so.knownReceiver = offer;
    ReceiverOptions ro;
    ro.allowPipelining = true;
    Sender sender(OneSource(data), so);
    Receiver receiver(MemorySinks(stored), ro);
    Line line;
    line.toReceiver.delayMs = line.toSender.delayMs = kDelayMs;
    QByteArray fromReceiver;
    line.toReceiver.fault = std::move(toReceiver);
    line.toSender.fault = [&fromReceiver, toSender](QByteArray& chunk, qint64 at) {
        fromReceiver += chunk;
        if (toSender) toSender(chunk, at);
    };
    Outcome o;
    sender.start(0);
    receiver.start(0);
    line.run(sender, receiver, 120000);
    o.senderDone = sender.status() == kFinished;
    o.receiverDone = receiver.status() == kFinished;
    o.stored = stored->finished && stored->complete == data;
    o.filesSent = sender.filesSent();
    o.senderText = line.senderText;
    o.receiverText = line.receiverText;
    o.receiverHeaders = HeaderTypes(fromReceiver);
    offer = sender.pipelineOffer();
    return o;
}

// What every session, whatever its faults, must keep to.
void ExpectSafe(const Outcome& o) {
    // A file the sender counts is stored; no protocol reaches the sender's text, and the
    // receiver's text is only whole lines (a damaged header it took for text, say).
    if (o.filesSent > 0) {
        EXPECT_TRUE(o.stored);
    }
    EXPECT_TRUE(o.senderText.isEmpty()) << o.senderText.toHex().toStdString();
    EXPECT_TRUE(o.receiverText.isEmpty() || o.receiverText.endsWith('\r'))
        << o.receiverText.toHex().toStdString();
}

TEST(ZmodemPipeline, TheFirstSessionLearnsTheOfferTheNextOnesStartAhead) {
    std::optional<HeaderBytes> offer;
    for (int file = 0; file < 3; ++file) {
        SCOPED_TRACE(file);
        const bool ahead = offer.has_value();
        const QByteArray data = Letters(3000, unsigned(file));
        const Outcome o = RunSession(data, offer, {}, {});
        ExpectSafe(o);
        EXPECT_TRUE(o.senderDone && o.receiverDone && o.stored);
        EXPECT_EQ(o.filesSent, 1);
        // The receiver answers no ZFIN: the sender has gone on with the conversation.
        EXPECT_EQ(std::count(o.receiverHeaders.begin(), o.receiverHeaders.end(), ZFIN), 0);
        ASSERT_TRUE(offer.has_value());
        // Ahead, one ZRINIT greets and one confirms the file; the first session answers a
        // ZRQINIT besides.
        EXPECT_EQ(std::count(o.receiverHeaders.begin(), o.receiverHeaders.end(), ZRINIT),
                  ahead ? 2 : 3);
    }
}

TEST(ZmodemPipeline, ASenderAheadSendsTheFileHeaderFirst) {
    std::optional<HeaderBytes> offer;
    RunSession(Letters(100, 1), offer, {}, {});
    ASSERT_TRUE(offer.has_value());
    SenderOptions so;
    so.allowPipelining = true;
    so.knownReceiver = offer;
    Sender sender(OneSource(Letters(100, 2)), so);
    sender.start(0);
    const QByteArray out = sender.takeOutput(1 << 20);
    EXPECT_FALSE(out.startsWith("rz\r"));
    EXPECT_EQ(HeaderTypes(out), std::vector<int>{ZFILE});
}

TEST(ZmodemPipeline, AStandardReceiverGetsTheStandardEnd) {
    // A receiver that does not offer to pipeline (lrzsz's rz, a copy told not to) answers ZFIN,
    // and the sender waits for it.
    std::optional<HeaderBytes> offer;
    auto stored = std::make_shared<Stored>();
    SenderOptions so;
    so.allowPipelining = true;
    Sender sender(OneSource(Letters(500, 3)), so);
    Receiver receiver(MemorySinks(stored));
    Line line;
    line.toReceiver.delayMs = line.toSender.delayMs = kDelayMs;
    QByteArray fromReceiver;
    line.toSender.fault = [&fromReceiver](QByteArray& chunk, qint64) { fromReceiver += chunk; };
    sender.start(0);
    receiver.start(0);
    line.run(sender, receiver, 60000);
    EXPECT_EQ(sender.status(), kFinished);
    EXPECT_FALSE(sender.pipelineOffer().has_value());
    const std::vector<int> types = HeaderTypes(fromReceiver);
    EXPECT_EQ(std::count(types.begin(), types.end(), ZFIN), 1);
}

// Each step of a pipelined session, in each direction: toward the receiver the file header
// (sent ahead), ZDATA, ZEOF, the ZFIN that needs no answer; toward the sender the greeting
// ZRINIT, ZRPOS, the ZRINIT that confirms the file. The file fits one subpacket, so no ZACK
// comes between them.
TEST(ZmodemPipeline, ADamagedHeaderOrACutAtEachStepStaysSafe) {
    struct Step {
        const char* name;
        bool toReceiver;
        int index;
    } steps[] = {
        {"file header sent ahead", true, 0},
        {"ZDATA", true, 1},
        {"ZEOF", true, 2},
        {"ZFIN without answer", true, 3},
        {"greeting ZRINIT", false, 0},
        {"ZRPOS", false, 1},
        {"ZRINIT confirming the file", false, 2},
    };
    for (const Step& step : steps) {
        for (Hit hit : {Hit::Damage, Hit::Cut}) {
            SCOPED_TRACE(std::string(step.name) + (hit == Hit::Cut ? ", cut" : ", damaged"));
            std::optional<HeaderBytes> offer;
            ASSERT_TRUE(RunSession(Letters(1500, 10), offer, {}, {}).stored);
            auto state = std::make_shared<FaultState>();
            Fault f = AtHeader(hit, step.index, state);
            // A cut silences both directions.
            Fault other = AtHeader(Hit::None, -1, state);
            const QByteArray data = Letters(1500, 11);
            const Outcome o = step.toReceiver ? RunSession(data, offer, f, other)
                                              : RunSession(data, offer, other, f);
            ExpectSafe(o);
            EXPECT_EQ(state->hits, 1);
            if (hit == Hit::Damage) {
                // Recovered: the file is through, and the call goes on with the next one.
                EXPECT_TRUE(o.senderDone && o.receiverDone && o.stored);
                EXPECT_EQ(o.filesSent, 1);
                ASSERT_TRUE(offer.has_value());
                const Outcome next = RunSession(Letters(2000, 12), offer, {}, {});
                ExpectSafe(next);
                EXPECT_TRUE(next.senderDone && next.stored);
            } else {
                // The sender reports the file only after the receiver's confirmation came; a
                // cut before it fails the sender even when the receiver stored the file.
                EXPECT_EQ(o.senderDone, step.toReceiver && step.index == 3);
                if (!step.toReceiver && step.index == 2) {
                    EXPECT_TRUE(o.stored);
                }
            }
        }
    }
}

}  // namespace
}  // namespace wp::zmodem::test
