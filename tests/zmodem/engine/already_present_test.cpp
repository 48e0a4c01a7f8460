// A file the receiver already has under its name is not sent again once the sender's CRC of
// the whole file matches it: both engines back to back with a sink that holds such a file, the
// decision rules, and the façade on real files (symlinks and directories are never taken for
// the file).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <ctime>
#include <optional>

#include "harness.h"
#include "zmodem/crc.h"
#include "zmodem/file_transfer.h"
#include "zmodem/partial_files.h"
#include "zmodem/resume_check.h"

namespace wp::zmodem::test {
namespace {

std::uint32_t CrcOf(const QByteArray& bytes) {
    return Crc32(reinterpret_cast<const std::uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

// The literal is split because \x takes as many hex digits as follow: "\x18B0d" would be read as
// one escape. The offsets the faults below rely on are 0 for the 0x18 byte, 1 for 'B', 2 and 3 for
// the type's two hex digits (0d is 13, ZCRC), and 4 for the first digit of the header's data.
const QByteArray kCrcRequest =
    "\x18"
    "B0d";  // a hex ZCRC header, as both engines send it
const QByteArray kSkip =
    "\x18"
    "B05";  // a hex ZSKIP header

// Calls `at` with the offset of every hex header of that kind in the chunk.
template <typename F>
void EachHeader(QByteArray& chunk, const QByteArray& header, F at) {
    // The search goes on from i + 1 in the chunk as `at` left it, so `at` may overwrite bytes in
    // place but must not change the chunk's length.
    for (qsizetype i = chunk.indexOf(header); i >= 0; i = chunk.indexOf(header, i + 1)) at(i);
}

// One flag serves both rules: a matching CRC counts as proof exactly in the cases where asking is
// worthwhile. The header's count has 32 bits, so 0xFFFFFFFF (4,294,967,295) can still be asked
// about, while 1 << 32 needs a 33rd bit and cannot.
TEST(ZmodemAlreadyPresentDecision, AsksOnlyForAFileOfTheOfferedSize) {
    const struct {
        const char* what;
        qint64 existing, offered;
        bool ask;
    } cases[] = {
        {"same size", 1000, 1000, true},
        {"empty, offered empty", 0, 0, true},
        {"smaller", 999, 1000, false},
        {"larger", 1001, 1000, false},
        {"no size offered", 1000, -1, false},
        {"largest count the header holds", 0xFFFFFFFFll, 0xFFFFFFFFll, true},
        {"beyond the header's 32 bits", qint64(1) << 32, qint64(1) << 32, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ExistingFile existing{"x", c.existing, 0xABCD1234u};
        EXPECT_EQ(WorthAskingForExistingCrc(existing, c.offered), c.ask);
        EXPECT_EQ(SameAsExisting(existing, c.offered, 0xABCD1234u), c.ask);
        // The last bit of the CRC differs, then there is no CRC at all: neither may pass as the
        // same file, whatever the sizes are.
        EXPECT_FALSE(SameAsExisting(existing, c.offered, 0xABCD1235u));
        EXPECT_FALSE(SameAsExisting(existing, c.offered, std::nullopt));
    }
    // The sender takes a request for its whole file from any count that covers it.
    EXPECT_TRUE(CoversWholeFile(1000, 1000));
    // A count of 0 asks for the CRC of the whole file, so it covers any size; otherwise the count
    // must reach the size, and 999 of 1000 would prove just a prefix.
    EXPECT_TRUE(CoversWholeFile(0, 1000));
    EXPECT_TRUE(CoversWholeFile(1001, 1000));
    EXPECT_TRUE(CoversWholeFile(0, 0));
    EXPECT_FALSE(CoversWholeFile(999, 1000));
    EXPECT_FALSE(CoversWholeFile(-1, 1000));
}

// A receive directory in memory: perhaps a file under the wanted name, perhaps a kept prefix.
struct Shelf {
    // No value means that nothing is there; an empty array is an existing file of 0 bytes, which
    // can match an empty offer.
    std::optional<QByteArray> existing;
    QByteArray kept;
    // Stays unset until begin() is called, so a test can tell "never begun" from "begun at 0".
    std::optional<bool> beganAfterKept;
    QByteArray data, complete;
    bool finished = false, discarded = false;
};

// Records in the shared Shelf what the receiver does with its sink. The test holds the Shelf too,
// so the record can be read whatever becomes of the sink.
class ShelfSink : public Sink {
  public:
    explicit ShelfSink(std::shared_ptr<Shelf> s) : s_(std::move(s)) {}
    KeptPrefix kept() const override {
        // The CRC is that of the kept bytes alone; an empty `kept` gives the default KeptPrefix,
        // meaning nothing to continue.
        return s_->kept.isEmpty() ? KeptPrefix{} : KeptPrefix{s_->kept.size(), CrcOf(s_->kept)};
    }
    // Whatever size it has: the receiver decides whether it is worth asking.
    std::optional<ExistingFile> existing() const override {
        if (!s_->existing) return std::nullopt;
        // This path differs from storedPath() below, so a test sees from the receiver's answer
        // whether it points at the old file or at a newly stored one.
        return ExistingFile{"shelf/file.bin", s_->existing->size(), CrcOf(*s_->existing)};
    }
    bool begin(bool afterKept) override {
        s_->beganAfterKept = afterKept;
        // Starting from the kept bytes makes `data` the whole file at finish(), so a resumed
        // transfer is compared with the source just like a full one.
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
    QString storedPath() const override { return QStringLiteral("shelf/file(1).bin"); }
    QString errorText() const override { return {}; }

  private:
    std::shared_ptr<Shelf> s_;
};

struct Pair {
    // Declared before `receiver`, whose factory copies this pointer in the constructor's
    // initialiser list; members are initialised in the order of declaration.
    std::shared_ptr<Shelf> shelf = std::make_shared<Shelf>();
    Sender sender;
    Receiver receiver;
    Line line;
    // Counted by the fault hook that the test installs on the line to the sender; run() itself
    // leaves it alone.
    int crcRequests = 0;
    // As the façade makes them: a ZSKIP fails the sender of one file, unless it means the
    // receiver has the file.
    Pair(const QByteArray& data, SenderOptions so = {}, ReceiverOptions ro = {})
        : sender(OneSource(data), so),
          receiver(
              [s = shelf](const FileOffer&, QString*) { return std::make_unique<ShelfSink>(s); },
              ro) {}
    void run(qint64 limitMs = 600000) {
        sender.start(line.nowMs);
        receiver.start(line.nowMs);
        line.run(sender, receiver, limitMs);
    }
};

TEST(ZmodemAlreadyPresent, SkippedOnlyWhenTheWholeFileIsProvenTheSame) {
    const QByteArray data = RandomBytes(150 * 1024, 41);
    // 153,600 bytes in all, so the kept prefix is 92,160 bytes.
    const qint64 sixty = data.size() * 6 / 10;
    // Faults on the line, keyed by what they do.
    const Fault none;
    // Offset 3 is the second digit of the type, and 'z' is no hex digit.
    const Fault requestsLost = [](QByteArray& chunk, qint64) {
        // A type the sender does not know: to it the request never came.
        EachHeader(chunk, kCrcRequest, [&](qsizetype at) { chunk[at + 3] = 'z'; });
    };
    // The sender's answer is a ZCRC header as well, so the same pattern finds it on the line to
    // the receiver. Offset 4 is the first digit of the CRC it carries; the type stays readable and
    // the value does not.
    const Fault answersDamaged = [](QByteArray& chunk, qint64) {
        EachHeader(chunk, kCrcRequest, [&](qsizetype at) { chunk[at + 4] = 'x'; });
    };
    auto firstSkipLost = [] {
        // The flag is shared, since a std::function may be copied and each copy must know that the
        // one loss has happened.
        auto done = std::make_shared<bool>(false);
        return Fault([done](QByteArray& chunk, qint64) {
            const qsizetype at = chunk.indexOf(kSkip);
            // The order of the tests matters: the flag is set only by a chunk that holds a ZSKIP,
            // so chunks before it do not use up the loss, and later ZSKIPs pass unharmed.
            if (at >= 0 && !std::exchange(*done, true)) chunk[at + 4] = 'x';
        });
    };
    struct Case {
        const char* what;
        QByteArray sent;
        std::optional<QByteArray> existing;
        QByteArray kept;
        // Named for the direction: toSender acts on what the receiver sends (requests, ZSKIP),
        // toReceiver on what the sender sends (answers, file data). An empty Fault leaves the line
        // clean.
        Fault toSender, toReceiver;
        bool present;
        bool asked;          // the receiver sent ZCRC at least once
        qint64 resumedFrom;  // -1: stored whole from 0 (or not sent at all)
    } cases[] = {
        {"the same file", data, data, {}, none, none, true, true, -1},
        {"the same file, the first ZSKIP lost",
         data,
         data,
         {},
         firstSkipLost(),
         none,
         true,
         true,
         -1},
        {"an empty file, there empty", QByteArray(), QByteArray(), {}, none, none, true, true, -1},
        {"same size, other bytes",
         data,
         RandomBytes(data.size(), 42),
         {},
         none,
         none,
         false,
         true,
         -1},
        {"same size, one byte differs",
         data,
         QByteArray(data).replace(5000, 1, "\x7f"),
         {},
         none,
         none,
         false,
         true,
         -1},
        {"another size", data, data.left(data.size() - 1), {}, none, none, false, false, -1},
        {"nothing there", data, std::nullopt, {}, none, none, false, false, -1},
        {"the sender never hears the request", data, data, {}, requestsLost, none, false, true, -1},
        {"every answer damaged", data, data, {}, none, answersDamaged, false, true, -1},
        // A kept partial of this file is continued as before, whatever is under the name.
        {"a kept partial", data, data, data.left(sixty), none, none, false, true, sixty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair p(c.sent);
        p.shelf->existing = c.existing;
        p.shelf->kept = c.kept;
        p.line.toSender.fault = [&](QByteArray& chunk, qint64 offset) {
            // Counted before the fault is applied: requestsLost overwrites the type digit, and
            // counting afterwards would find no requests in a case that expects them.
            p.crcRequests += int(chunk.count(kCrcRequest));
            if (c.toSender) c.toSender(chunk, offset);
        };
        p.line.toReceiver.fault = c.toReceiver;
        p.run();
        EXPECT_EQ(p.sender.status(), kFinished) << p.sender.errorText().toStdString();
        EXPECT_EQ(p.receiver.status(), kFinished) << p.receiver.errorText().toStdString();
        EXPECT_FALSE(p.sender.active());
        EXPECT_FALSE(p.receiver.active());
        // Both ends must agree, even when the first ZSKIP was lost and the sender has to learn of
        // the match from a later one.
        EXPECT_EQ(p.sender.alreadyPresent(), c.present);
        EXPECT_EQ(p.receiver.alreadyPresent(), c.present);
        EXPECT_EQ(p.crcRequests > 0, c.asked) << p.crcRequests;
        EXPECT_TRUE(p.line.senderText.isEmpty());
        EXPECT_TRUE(p.line.receiverText.isEmpty());
        if (c.present) {
            // Nothing stored, nothing written, the sink's traces gone; no file data moved.
            EXPECT_FALSE(p.shelf->finished);
            EXPECT_TRUE(p.shelf->discarded);
            EXPECT_FALSE(p.shelf->beganAfterKept.has_value());
            // The receiver names the file that was already there, not the sink's
            // "shelf/file(1).bin".
            EXPECT_EQ(p.receiver.storedPath(), "shelf/file.bin");
            EXPECT_EQ(p.sender.filesSent(), 0);
            EXPECT_EQ(p.sender.filesAlreadyPresent(), 1);
            EXPECT_EQ(p.receiver.filesReceived(), 0);
            EXPECT_EQ(p.receiver.filesAlreadyPresent(), 1);
            // Room for headers and the file's name and size, but far less than the 153,600 bytes
            // of the non-empty files.
            EXPECT_LT(p.line.toReceiver.carried, 2048);
        } else {
            EXPECT_TRUE(p.shelf->finished);
            EXPECT_FALSE(p.shelf->discarded);
            EXPECT_TRUE(p.shelf->complete == c.sent);
            EXPECT_EQ(p.receiver.storedPath(), "shelf/file(1).bin");
            ASSERT_TRUE(p.shelf->beganAfterKept.has_value());
            EXPECT_EQ(*p.shelf->beganAfterKept, c.resumedFrom > 0);
            EXPECT_EQ(p.sender.filesSent(), 1);
            EXPECT_EQ(p.receiver.filesReceived(), 1);
            EXPECT_EQ(p.receiver.filesAlreadyPresent(), 0);
            // With the kept partial 153,600 - 92,160 = 61,440 bytes are missing, and the line may
            // carry up to 61,440 + 3,072 + 1,024 = 65,536. A whole file may take up to 153,600 +
            // 7,680 + 1,024 = 162,304. The 5% and the extra KB leave room for escapes and framing,
            // but not for sending the kept part again.
            const qint64 missing = c.resumedFrom > 0 ? data.size() - c.resumedFrom : data.size();
            EXPECT_GE(p.line.toReceiver.carried, missing);
            EXPECT_LE(p.line.toReceiver.carried, missing + missing / 20 + 1024);
        }
    }
}

// A receiver that asks and hears nothing back gives up after its wait, on the injected clock,
// and has the file sent from 0.
TEST(ZmodemAlreadyPresent, AnUnansweredRequestEndsInTheFileFromZero) {
    // No sender engine here: the test encodes the offer by hand and then stays silent, so nothing
    // but the receiver's own clock can end the wait.
    auto shelf = std::make_shared<Shelf>();
    shelf->existing = RandomBytes(5000, 43);
    Receiver receiver(
        [shelf](const FileOffer&, QString*) { return std::make_unique<ShelfSink>(shelf); });
    receiver.start(0);
    // Throws away what the receiver says on starting, so that the decoder below first sees its
    // reaction to the offer.
    receiver.takeOutput(4096);
    Encoder enc;
    QByteArray wire;
    enc.appendBinary(wire, ZFILE, {});
    // The name ends in a NUL, which has to be added as a QByteArray because a string literal would
    // stop there. The offered 5000 equals the size of the existing file; with another size the
    // receiver would not ask.
    const QByteArray info = "file.bin" + QByteArray(1, '\0') + "5000 0";
    enc.appendSubpacket(wire, info.constData(), info.size(), End::Wait);
    receiver.onReceived(wire, 10);
    std::vector<Event> sent;
    // One decoder for the whole test, so a header split between two reads would still be put
    // together.
    Decoder dec;
    dec.feed(receiver.takeOutput(4096), sent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, ZCRC);
    EXPECT_EQ(PositionOf(sent[0].bytes), 5000u);  // the whole file
    std::optional<qint64> rposAt;
    // The clock moves in steps of 10 ms and stops at the first ZRPOS; the limit of 20,000 ms ends
    // the loop if none comes.
    for (qint64 now = 20; now <= 20000 && !rposAt; now += 10) {
        receiver.onTick(now);
        sent.clear();
        dec.feed(receiver.takeOutput(4096), sent);
        for (const Event& e : sent) {
            if (e.kind != Event::Header) continue;
            if (e.type == ZRPOS) {
                EXPECT_EQ(PositionOf(e.bytes), 0u);
                rposAt = now;
            } else {
                EXPECT_EQ(e.type, ZCRC);  // asked again meanwhile
            }
        }
    }
    ASSERT_TRUE(rposAt.has_value());
    // The offer arrived at 10 ms, so the receiver must have waited at least 9,990 ms before
    // settling for the whole file.
    EXPECT_GE(*rposAt, 10000);
    // Compared as an optional: a sink that was never begun fails here too.
    EXPECT_EQ(shelf->beganAfterKept, std::optional<bool>(false));
    EXPECT_FALSE(receiver.alreadyPresent());
}

// A ZSKIP without the CRC exchange is a refusal, as before: it fails a sender that must get
// its file through and moves on one that need not. Once the file is proven there, the sender
// of a session moves on to the next file.
TEST(ZmodemAlreadyPresent, ARefusalIsNoPresence) {
    const QByteArray data = RandomBytes(20 * 1024, 44);
    for (bool skipFails : {true, false}) {
        SCOPED_TRACE(skipFails);
        Sender sender(OneSource(data), SenderOptions{false, skipFails});
        // A factory that returns no sink makes the receiver refuse the offer.
        Receiver receiver([](const FileOffer&, QString*) { return nullptr; });  // skips all
        Line line;
        sender.start(0);
        receiver.start(0);
        line.run(sender, receiver, 60000);
        // The same ZSKIP ends the sender in failure or in success depending on skipFails alone; in
        // neither case may it count as the file being present.
        EXPECT_EQ(sender.status(), skipFails ? kFailed : kFinished);
        EXPECT_FALSE(sender.alreadyPresent());
        EXPECT_EQ(sender.filesAlreadyPresent(), 0);
    }

    std::vector<QByteArray> files = {RandomBytes(30000, 45), RandomBytes(40000, 46)};
    // The position is shared because the queue is a copyable function: a copy must go on where the
    // other stopped. A null source tells the sender that there are no more files.
    auto next = std::make_shared<size_t>(0);
    SourceQueue queue = [files, next]() -> std::unique_ptr<Source> {
        if (*next >= files.size()) return nullptr;
        const size_t i = (*next)++;
        return std::make_unique<MemorySource>(files[i], "f" + QByteArray::number(int(i)));
    };
    auto shelves = std::make_shared<std::vector<std::shared_ptr<Shelf>>>();
    SinkFactory sinks = [shelves, files](const FileOffer&, QString*) -> std::unique_ptr<Sink> {
        // Each offer gets a shelf of its own, in order of arrival; the first alone already holds
        // its file, so the session should skip one file and store the other.
        shelves->push_back(std::make_shared<Shelf>());
        if (shelves->size() == 1) shelves->back()->existing = files[0];
        return std::make_unique<ShelfSink>(shelves->back());
    };
    Sender sender(queue, SenderOptions{false, false});
    Receiver receiver(sinks, ReceiverOptions{false, false});
    Line line;
    sender.start(0);
    receiver.start(0);
    line.run(sender, receiver, 60000);
    EXPECT_EQ(sender.status(), kFinished) << sender.errorText().toStdString();
    EXPECT_EQ(receiver.status(), kFinished) << receiver.errorText().toStdString();
    EXPECT_EQ(sender.filesSent(), 1);
    EXPECT_EQ(sender.filesAlreadyPresent(), 1);
    EXPECT_FALSE(sender.alreadyPresent());  // the last file was stored
    EXPECT_EQ(receiver.filesReceived(), 1);
    EXPECT_EQ(receiver.filesAlreadyPresent(), 1);
    // Fatal, because the checks below index both shelves.
    ASSERT_EQ(shelves->size(), 2u);
    EXPECT_TRUE((*shelves)[0]->discarded);
    EXPECT_FALSE((*shelves)[0]->finished);
    EXPECT_TRUE((*shelves)[1]->complete == files[1]);
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    // The marker keeps a missing file distinct from an empty one, which a plain readAll() would
    // make look alike.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QStringList Entries(const QString& dir) {
    // Hidden and System bring in dot files and special files such as a FIFO, so a leftover
    // temporary file shows up in the comparison. Sorting by name makes the result comparable with
    // a fixed list.
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct FacadeRun {
    std::unique_ptr<FileTransfer> sender, receiver;
};

// One façade pair, as the serial component runs them, to the end.
FacadeRun MoveFile(const QString& from, const QString& to) {
    QString error;
    FacadeRun r{FileTransfer::Send(from, &error), FileTransfer::Receive(to, &error)};
    // A failed pair is returned as it is, with a null pointer in it, so callers check both
    // pointers before using them.
    EXPECT_TRUE(r.sender && r.receiver) << error.toStdString();
    if (!r.sender || !r.receiver) return r;
    qint64 now = 0;
    r.sender->start(now);
    r.receiver->start(now);
    // The clock is simulated: at most 10,000 steps of 10 ms, so a pair that never finishes ends
    // the loop instead of hanging the test.
    while ((r.sender->active() || r.receiver->active()) && now < 100000) {
        now += 10;
        r.sender->onTick(now);
        r.receiver->onTick(now);
        // The sender's bytes are delivered first, so the receiver's reply to them can reach the
        // sender within the same step.
        r.receiver->onReceived(r.sender->takeOutput(r.sender->queueLimit()), now);
        r.sender->onReceived(r.receiver->takeOutput(r.receiver->queueLimit()), now);
    }
    return r;
}

TEST(ZmodemAlreadyPresentFiles, OnlyTheSameRegularFileIsTakenForTheFile) {
    const QByteArray data = RandomBytes(120000, 47);
    const QByteArray other = RandomBytes(data.size(), 48);
    enum class There { SameFile, SameSizeOther, SymlinkToSameFile, Directory, Empty, Fifo };
    const struct {
        const char* what;
        There there;
        bool present;
    } cases[] = {
        {"the same file", There::SameFile, true},
        {"same size, other bytes", There::SameSizeOther, false},
        {"a symlink to the same file", There::SymlinkToSameFile, false},
        {"a directory", There::Directory, false},
        {"an empty file sent, one there", There::Empty, true},
        // Nothing to read, as an empty file: still no file.
        {"an empty file sent, a FIFO there", There::Fifo, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir from, to, elsewhere;
        // A FIFO reports size 0, so an empty file is sent against it: the sizes agree and just the
        // kind of entry can rule it out.
        const QByteArray sent =
            c.there == There::Empty || c.there == There::Fifo ? QByteArray() : data;
        WriteAll(from.filePath("data.bin"), sent);
        const QString target = to.filePath("data.bin");
        switch (c.there) {
            case There::SameFile:
            case There::Empty:
                WriteAll(target, sent);
                break;
            case There::SameSizeOther:
                WriteAll(target, other);
                break;
            case There::SymlinkToSameFile:
                // The link's target has the very bytes that are sent and lies outside the receive
                // directory, so being a link is the one thing that tells this case from the first.
                WriteAll(elsewhere.filePath("data.bin"), data);
                ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.filePath("data.bin")).constData(),
                                    QFile::encodeName(target).constData()),
                          0);
                break;
            case There::Directory:
                ASSERT_TRUE(QDir().mkdir(target));
                break;
            case There::Fifo:
                // Opening a FIFO to read blocks while nobody writes to it, so a receiver that
                // tried to read this one in the plain way would hang the test.
                ASSERT_EQ(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
                break;
        }
        const FacadeRun r = MoveFile(from.filePath("data.bin"), target);
        ASSERT_TRUE(r.sender && r.receiver);
        EXPECT_EQ(r.sender->status(), 0) << r.sender->errorText().toStdString();
        ASSERT_EQ(r.receiver->status(), 0) << r.receiver->errorText().toStdString();
        EXPECT_EQ(r.sender->alreadyPresent(), c.present);
        EXPECT_EQ(r.receiver->alreadyPresent(), c.present);
        if (c.present) {
            EXPECT_EQ(r.receiver->storedPath(), target);
            EXPECT_EQ(Entries(to.path()), QStringList{"data.bin"});  // no temporary file left
            EXPECT_TRUE(ReadAll(target) == sent);
            // The checks below are for files stored under a new name.
            continue;
        }
        EXPECT_EQ(r.receiver->storedPath(), to.filePath("data(1).bin"));
        // '(' sorts before '.', hence the new file comes first. Two entries also mean that no
        // temporary file was left behind.
        EXPECT_EQ(Entries(to.path()), (QStringList{"data(1).bin", "data.bin"}));
        EXPECT_TRUE(ReadAll(to.filePath("data(1).bin")) == sent);
        // What was there is untouched.
        switch (c.there) {
            case There::SameSizeOther:
                EXPECT_TRUE(ReadAll(target) == other);
                break;
            case There::SymlinkToSameFile:
                // The link must still be a link and its target must keep its bytes: the new file
                // neither replaced the one nor was written through it to the other.
                EXPECT_TRUE(QFileInfo(target).isSymLink());
                EXPECT_TRUE(ReadAll(elsewhere.filePath("data.bin")) == data);
                break;
            case There::Directory:
                EXPECT_TRUE(QFileInfo(target).isDir());
                break;
            case There::Fifo:
                // Asks for the kind of entry without opening it, since a read could block.
                EXPECT_FALSE(QFileInfo(target).isFile());
                break;
            default:
                break;
        }
    }
}

// A partial that an earlier call left is continued as before, even with a copy of the whole
// file under the name: the continued file is stored beside it.
TEST(ZmodemAlreadyPresentFiles, AKeptPartialStillResumes) {
    // 100,000 of the 300,000 bytes are kept, so a resumed transfer still has 200,000 to move.
    const QByteArray data = RandomBytes(300000, 49);
    const qint64 keptBytes = 100000;
    const qint64 mtime = 1600000000;  // 2020-09-13
    QTemporaryDir from, to;
    const QString source = from.filePath("data.bin");
    WriteAll(source, data);
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    // Gives the source a known modification time, so that the partial's record below can state the
    // same name, size and time as the file that will be offered.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
    WriteAll(to.filePath("data.bin"), data);
    {
        const int dirFd = ::open(QFile::encodeName(to.path()).constData(), O_RDONLY | O_DIRECTORY);
        QByteArray part;
        const int fd = CreatePartialFile(dirFd, &part);
        // Fatal, as the write and the checkpoint below need a valid descriptor.
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, data.constData(), size_t(keptBytes)), keptBytes);
        // Recorded after the bytes are written, so that the count in the record covers data the
        // file really holds.
        ASSERT_TRUE(CheckpointPartialFile(
            fd, PartialRecord{"data.bin", data.size(), mtime, keptBytes, std::time(nullptr)}));
        ::close(fd);
        ::close(dirFd);
    }
    QString error;
    auto sender = FileTransfer::Send(source, &error);
    auto receiver = FileTransfer::Receive(to.filePath("data.bin"), &error);
    ASSERT_TRUE(sender && receiver) << error.toStdString();
    qint64 now = 0, resumedFrom = -1;
    sender->start(now);
    receiver->start(now);
    // The same loop as in MoveFile, written out here because resumedFrom() has to be read while
    // the transfer runs.
    while ((sender->active() || receiver->active()) && now < 100000) {
        now += 10;
        sender->onTick(now);
        receiver->onTick(now);
        receiver->onReceived(sender->takeOutput(sender->queueLimit()), now);
        sender->onReceived(receiver->takeOutput(receiver->queueLimit()), now);
        // Negative values are passed over, so the last offset reported during the transfer is
        // still known after it; -1 at the end means that none was.
        if (receiver->resumedFrom() >= 0) resumedFrom = receiver->resumedFrom();
    }
    EXPECT_EQ(sender->status(), 0) << sender->errorText().toStdString();
    ASSERT_EQ(receiver->status(), 0) << receiver->errorText().toStdString();
    EXPECT_EQ(resumedFrom, keptBytes);
    EXPECT_FALSE(receiver->alreadyPresent());
    EXPECT_FALSE(sender->alreadyPresent());
    EXPECT_EQ(receiver->storedPath(), to.filePath("data(1).bin"));
    EXPECT_TRUE(ReadAll(to.filePath("data(1).bin")) == data);
    // The partial is gone from the directory too: it has no entry of its own beside the earlier
    // copy and the finished file.
    EXPECT_EQ(Entries(to.path()), (QStringList{"data(1).bin", "data.bin"}));
}

}  // namespace
}  // namespace wp::zmodem::test
