// Continuing a file that an earlier call left part of: the decision table, the sender's answer
// to ZCRC, and both engines back to back with a sink that holds a kept prefix.
#include <gtest/gtest.h>

#include <optional>

#include "harness.h"
#include "zmodem/crc.h"
#include "zmodem/resume_check.h"

namespace wp::zmodem::test {
namespace {

std::uint32_t CrcOf(const QByteArray& bytes) {
    return Crc32(reinterpret_cast<const std::uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

TEST(ZmodemResumeDecision, ContinuesOnlyAfterAMatchingAnswer) {
    const KeptPrefix kept{600, 0x12345678};
    struct Case {
        const char* what;
        KeptPrefix kept;
        qint64 offeredSize;
        std::optional<std::uint32_t> answer;
        bool ask;
        qint64 from;
    } cases[] = {
        {"match", kept, 1000, 0x12345678u, true, 600},
        {"mismatch", kept, 1000, 0x12345679u, true, 0},
        {"no answer", kept, 1000, std::nullopt, true, 0},
        {"kept is the whole file", kept, 600, 0x12345678u, true, 600},
        {"kept longer than the file", kept, 599, 0x12345678u, false, 0},
        {"size not given", kept, -1, 0x12345678u, false, 0},
        {"nothing kept", KeptPrefix{0, 0}, 1000, 0u, false, 0},
        {"beyond the header's 32 bits", KeptPrefix{qint64(1) << 32, 0x1}, qint64(1) << 33, 0x1u,
         false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WorthAskingForCrc(c.kept, c.offeredSize), c.ask) << c.what;
        EXPECT_EQ(ResumePosition(c.kept, c.offeredSize, c.answer), c.from) << c.what;
    }
}

TEST(ZmodemResumeDecision, SenderAnswersForAPrefixOrTheWholeFile) {
    const QByteArray data = RandomBytes(700 * 1024 + 3, 5);  // more than one read step
    MemorySource source(data);
    struct {
        qint64 count;
        QByteArray covered;
    } cases[] = {
        {1, data.left(1)},        {300 * 1024, data.left(300 * 1024)},
        {data.size(), data},      {0, data},  // 0 asks for the whole file
        {data.size() + 10, data},             // beyond the end: what there is
    };
    for (const auto& c : cases) EXPECT_EQ(SourcePrefixCrc(source, c.count), CrcOf(c.covered));
}

// A memory sink that holds `kept` from an earlier call.
struct KeptStore {
    QByteArray kept;
    std::optional<bool> beganAfterKept;
    QByteArray data, complete;
    bool finished = false, keptForLater = false, discarded = false;
};

class KeptSink : public Sink {
  public:
    explicit KeptSink(std::shared_ptr<KeptStore> s) : s_(std::move(s)) {}
    KeptPrefix kept() const override {
        return s_->kept.isEmpty() ? KeptPrefix{} : KeptPrefix{s_->kept.size(), CrcOf(s_->kept)};
    }
    bool begin(bool afterKept) override {
        s_->beganAfterKept = afterKept;
        s_->data = afterKept ? s_->kept : QByteArray();
        return true;
    }
    bool write(const char* d, qint64 n) override {
        s_->data.append(d, n);
        return true;
    }
    bool finish() override {
        s_->complete = s_->data;
        s_->finished = true;
        return true;
    }
    void discard() override { s_->discarded = true; }
    qint64 keep() override {
        s_->keptForLater = true;
        return s_->data.size();
    }
    QString storedPath() const override { return QStringLiteral("memory"); }
    QString errorText() const override { return {}; }

  private:
    std::shared_ptr<KeptStore> s_;
};

// Counts our receiver's ZCRC requests (hex headers of type 13) on their way to the sender.
struct Pair {
    std::shared_ptr<KeptStore> store = std::make_shared<KeptStore>();
    Sender sender;
    Receiver receiver;
    Line line;
    int crcRequests = 0;
    explicit Pair(const QByteArray& data)
        : sender(OneSource(data)), receiver([s = store](const FileOffer&, QString*) {
              return std::make_unique<KeptSink>(s);
          }) {
        line.toSender.fault = [this](QByteArray& chunk, qint64) {
            crcRequests +=
                int(chunk.count(QByteArray("\x18"
                                           "B0d")));
        };
    }
    void run(qint64 limitMs = 600000) {
        sender.start(line.nowMs);
        receiver.start(line.nowMs);
        line.run(sender, receiver, limitMs);
    }
};

TEST(ZmodemResume, BackToBackWithAKeptPrefix) {
    const QByteArray data = RandomBytes(200 * 1024, 8);
    const qint64 sixty = data.size() * 6 / 10;
    QByteArray other = RandomBytes(sixty, 9);
    struct Case {
        const char* what;
        QByteArray kept;
        int requests;
        qint64 resumedFrom;  // -1: from the start
    } cases[] = {
        {"the start of this file", data.left(sixty), 1, sixty},
        {"another file's bytes", other, 1, -1},
        {"the whole file", data, 1, data.size()},
        {"longer than the file", data + "x", 0, -1},
        {"nothing", QByteArray(), 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair p(data);
        p.store->kept = c.kept;
        p.run();
        EXPECT_EQ(p.sender.status(), kFinished) << p.sender.errorText().toStdString();
        EXPECT_EQ(p.receiver.status(), kFinished) << p.receiver.errorText().toStdString();
        EXPECT_TRUE(p.store->complete == data);
        EXPECT_EQ(p.crcRequests, c.requests);
        ASSERT_TRUE(p.store->beganAfterKept.has_value());
        EXPECT_EQ(*p.store->beganAfterKept, c.resumedFrom > 0);
        const qint64 missing = c.resumedFrom > 0 ? data.size() - c.resumedFrom : data.size();
        // Only what was missing moved (with its escapes and headers).
        EXPECT_LE(p.line.toReceiver.carried, missing + missing / 20 + 1024);
        EXPECT_GE(p.line.toReceiver.carried, missing);
    }
}

// The answer never arrives whole: after its wait the receiver starts from 0, and the kept
// prefix is never trusted.
TEST(ZmodemResume, DamagedAnswersMeanStartingFromZero) {
    const QByteArray data = RandomBytes(50 * 1024, 3);
    Pair p(data);
    p.store->kept = data.left(20 * 1024);
    p.line.toReceiver.fault = [](QByteArray& chunk, qint64) {
        // Our sender answers ZCRC with a hex header: spoil every one of them.
        for (qsizetype at = chunk.indexOf("\x18"
                                          "B0d");
             at >= 0; at = chunk.indexOf("\x18"
                                         "B0d",
                                         at + 1))
            chunk[at + 4] = 'x';
    };
    p.run();
    EXPECT_EQ(p.receiver.status(), kFinished) << p.receiver.errorText().toStdString();
    EXPECT_TRUE(p.store->complete == data);
    ASSERT_TRUE(p.store->beganAfterKept.has_value());
    EXPECT_FALSE(*p.store->beganAfterKept);
    EXPECT_GE(p.crcRequests, 2);  // asked again on the damaged answer
    EXPECT_EQ(p.receiver.resumedFrom(), -1);
}

// A sender that does not know ZCRC: it never answers and sends its file header again. The
// receiver takes that for "no answer" and starts from 0.
TEST(ZmodemResume, UnansweredRequestMeansStartingFromZero) {
    const QByteArray data = RandomBytes(50 * 1024, 6);
    Pair p(data);
    p.store->kept = data.left(20 * 1024);
    p.line.toSender.fault = [&p](QByteArray& chunk, qint64) {
        for (qsizetype at = chunk.indexOf("\x18"
                                          "B0d");
             at >= 0; at = chunk.indexOf("\x18"
                                         "B0d",
                                         at + 1)) {
            ++p.crcRequests;
            chunk[at + 3] = 'z';  // a type the sender does not know
        }
    };
    p.run(30000);
    EXPECT_EQ(p.receiver.status(), kFinished) << p.receiver.errorText().toStdString();
    EXPECT_TRUE(p.store->complete == data);
    ASSERT_TRUE(p.store->beganAfterKept.has_value());
    EXPECT_FALSE(*p.store->beganAfterKept);
    EXPECT_GE(p.crcRequests, 1);
}

// A call that breaks off keeps what arrived for the next one, and the receiver tells where
// a resumed file continued while it runs.
TEST(ZmodemResume, BrokenCallKeepsWhatArrivedAndResumedFromIsReported) {
    const QByteArray data = RandomBytes(300 * 1024, 4);
    Pair p(data);
    p.store->kept = data.left(100 * 1024);
    // The line goes dead once 50 KB of the resumed data passed.
    p.line.toReceiver.fault = [](QByteArray& chunk, qint64 offset) {
        if (offset + chunk.size() > 50 * 1024)
            chunk.truncate(std::max<qint64>(0, 50 * 1024 - offset));
    };
    p.sender.start(0);
    p.receiver.start(0);
    qint64 seenFrom = -1;
    while (p.line.nowMs < 120000 && p.receiver.active()) {
        p.line.run(p.sender, p.receiver, 100);
        if (p.receiver.resumedFrom() >= 0) seenFrom = p.receiver.resumedFrom();
    }
    EXPECT_EQ(seenFrom, 100 * 1024);
    EXPECT_EQ(p.receiver.status(), kFailed);
    EXPECT_TRUE(p.store->keptForLater);
    EXPECT_FALSE(p.store->discarded);
    EXPECT_FALSE(p.store->finished);
    EXPECT_GT(p.store->data.size(), 100 * 1024);
    EXPECT_TRUE(p.store->data == data.left(p.store->data.size()));
}

}  // namespace
}  // namespace wp::zmodem::test
