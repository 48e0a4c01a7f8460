// Real files: the sink stores only complete files, never over an existing file or through a
// symlink, with the time the sender gave, and the façade refuses unsafe names; one façade pair
// moves a real file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <ctime>
#include <mutex>
#include <vector>

#include "harness.h"
#include "zmodem/background_writer.h"
#include "zmodem/file_transfer.h"
#include "zmodem/partial_files.h"

namespace wp::zmodem {
namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

TEST(ZmodemFileSink, StoresBesideExistingFilesAndSymlinks) {
    QTemporaryDir dir;
    WriteAll(dir.filePath("a.txt"), "old");
    ASSERT_EQ(::symlink("/etc/passwd-target-that-must-not-change",
                        QFile::encodeName(dir.filePath("a(1).txt")).constData()),
              0);
    QString error;
    auto sink = OpenFileSink(dir.path(), "a.txt", &error);
    ASSERT_TRUE(sink) << error.toStdString();
    ASSERT_TRUE(sink->write("new", 3));
    // Nothing under a real name before the end.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System).size(), 2);
    ASSERT_TRUE(sink->finish());
    EXPECT_EQ(sink->storedPath(), dir.filePath("a(2).txt"));
    EXPECT_EQ(ReadAll(dir.filePath("a.txt")), "old");
    EXPECT_EQ(ReadAll(dir.filePath("a(2).txt")), "new");
    EXPECT_TRUE(QFileInfo(dir.filePath("a(1).txt")).isSymLink());
}

// The writer works on its own thread: what it wrote arrives whole and in order, and a full
// disk shows at the next call and at the end.
TEST(ZmodemBackgroundWriter, WritesInOrderAndReportsAFullDisk) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.bin");
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const QByteArray data = test::RandomBytes(3 * 1024 * 1024 + 17, 21);
    {
        BackgroundWriter writer(fd);
        for (qsizetype at = 0; at < data.size(); at += 65536)
            ASSERT_TRUE(writer.write(data.mid(at, 65536)));
        EXPECT_TRUE(writer.finish());
    }
    ::close(fd);
    EXPECT_EQ(ReadAll(path), data);

    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    BackgroundWriter writer(full);
    bool refused = false;
    for (int i = 0; i < 64 && !refused; ++i) refused = !writer.write(data.left(65536));
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(writer.errorNumber(), ENOSPC);
    ::close(full);
}

// Checkpoints run on the writer's thread after the data queued before them, at most once per
// gap of the caller's time: one that comes too soon waits, a later one takes its place, and
// the one waiting is run once the time passes the gap even if nothing else comes (a stalled
// line still gets its record). finish() drops a waiting one; once one failed no more are run.
// The time is only what the test says, so no case sleeps.
TEST(ZmodemBackgroundWriter, CheckpointsFollowTheirDataAtMostOncePerGap) {
    QTemporaryDir dir;
    const int fd =
        ::open(QFile::encodeName(dir.filePath("out.bin")).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    std::mutex seenMutex;
    std::vector<std::pair<qint64, qint64>> seen;  // (bytes queued before, file size then)
    const QByteArray chunk = test::RandomBytes(65536, 3);
    auto step = [&](qint64 queued) {
        return [&, queued](int f) {
            struct stat st {};
            ::fstat(f, &st);
            std::lock_guard lock(seenMutex);
            seen.emplace_back(queued, qint64(st.st_size));
            return true;
        };
    };
    constexpr qint64 kGap = 500;
    const struct Case {
        const char* what;
        qint64 startMs;  // the caller's clock when the first checkpoint comes
        qint64 stepMs;   // between the checkpoints, one per chunk
        int chunks;
        qint64 lastTickMs;        // a tick after the last checkpoint (-1: none)
        std::vector<qint64> ran;  // the checkpoints run, by bytes queued before them
    } cases[] = {
        // The first runs at once whatever the clock's zero, even a clock that starts at 0.
        {"all within one gap", 0, 10, 40, -1, {65536}},
        {"a clock far from zero", 1'000'000'000, 10, 3, -1, {65536}},
        // The line stalls after the third: a tick past the gap runs the latest that waited.
        {"stalled, ticked past the gap", 0, 10, 3, kGap, {65536, 3 * 65536}},
        {"stalled, ticked before the gap", 0, 10, 3, kGap - 1, {65536}},
        // One every 300 ms: every other one is due.
        {"slower than the gap", 0, 300, 5, -1, {65536, 3 * 65536, 5 * 65536}},
        {"as slow as the gap", 0, kGap, 3, -1, {65536, 2 * 65536, 3 * 65536}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
        {
            BackgroundWriter writer(fd, kGap);
            qint64 now = c.startMs;
            for (int i = 1; i <= c.chunks; ++i, now += c.stepMs) {
                ASSERT_TRUE(writer.write(chunk));
                writer.checkpoint(step(i * 65536), now);
            }
            if (c.lastTickMs >= 0) writer.timeIs(c.startMs + c.lastTickMs);
            EXPECT_TRUE(writer.finish());  // runs what is queued, drops what waits
            EXPECT_FALSE(writer.checkpointFailed());
        }
        std::vector<qint64> ran;
        for (const auto& [queued, size] : seen) {
            EXPECT_GE(size, queued);  // after the data queued before it
            ran.push_back(queued);
        }
        EXPECT_EQ(ran, c.ran);
    }

    int runs = 0;
    {
        BackgroundWriter writer(fd, 0);
        writer.checkpoint([&](int) { return ++runs, false; }, 0);
        ASSERT_TRUE(writer.finish());
        writer.checkpoint([&](int) { return ++runs, true; }, 1);
        EXPECT_TRUE(writer.finish());
        EXPECT_TRUE(writer.checkpointFailed());
    }
    EXPECT_EQ(runs, 1);
    ::close(fd);
}

TEST(ZmodemFileSink, DiscardLeavesNothing) {
    QTemporaryDir dir;
    QString error;
    auto sink = OpenFileSink(dir.path(), "日本語の名前.bin", &error);
    ASSERT_TRUE(sink);
    sink->write("partial", 7);
    sink->discard();
    EXPECT_TRUE(QDir(dir.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
}

TEST(ZmodemFacade, RefusesUnsafeNamesAndMissingThings) {
    QTemporaryDir dir;
    const QString names[] = {"..", ".", "a\\b", "c:d", ""};
    for (const QString& n : names) {
        QString error;
        EXPECT_FALSE(FileTransfer::Receive(dir.path() + "/" + n, &error)) << n.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    QString error;
    Failure failure = Failure::None;
    // A receive directory that cannot be made: a file stands in its way.
    WriteAll(dir.filePath("plain"), "x");
    EXPECT_FALSE(FileTransfer::Receive(dir.filePath("plain/sub/x.txt"), &error, &failure));
    EXPECT_EQ(failure, Failure::NoReceiveDir);
    EXPECT_FALSE(FileTransfer::Send(dir.filePath("missing.txt"), &error, &failure));
    EXPECT_EQ(failure, Failure::NoSource);
    EXPECT_FALSE(FileTransfer::Send(dir.path(), &error));  // a directory is no file
    // A name of the receiver's own partial files: the next receive would take the stored file
    // for an abandoned partial and remove it.
    EXPECT_FALSE(OpenFileSink(dir.path(), ".wirepost-1x2y3z.part", &error));
    EXPECT_TRUE(error.contains("unsafe")) << error.toStdString();
}

// What cannot go as a file is refused when it is opened, with the reason, rather than part
// way: a directory, and a file too large for ZMODEM's 32-bit positions (sparse here).
TEST(ZmodemFileSource, RefusesWhatCannotBeSent) {
    QTemporaryDir dir;
    const QString big = dir.filePath("big.bin");
    const QString edge = dir.filePath("edge.bin");
    for (const auto& [path, size] :
         {std::pair{big, qint64(1) << 32}, std::pair{edge, (qint64(1) << 32) - 1}}) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    const struct {
        QString path;
        const char* reason;  // empty: it opens
    } cases[] = {{dir.path(), "not a file"},
                 {big, "less than 4 GiB"},
                 {edge, ""},
                 {dir.filePath("missing.bin"), "not a file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString error;
        const auto source = OpenFileSource(c.path, &error);
        EXPECT_EQ(source == nullptr, *c.reason != 0);
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        if (source) {
            EXPECT_EQ(source->size(), (qint64(1) << 32) - 1);
        }
    }
}

// A receive directory removed after the settings named it is made again, with its parents.
TEST(ZmodemFacade, MakesAMissingReceiveDirectory) {
    QTemporaryDir dir;
    QString error;
    auto receiver = FileTransfer::Receive(dir.filePath("gone/DOWNLOAD/x.txt"), &error);
    EXPECT_TRUE(receiver) << error.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath("gone/DOWNLOAD")).isDir());
}

// What a killed receiver left is removed by the next receive into the directory, and so is a
// symlink under a partial's name (the link, not what it points to); a partial file that a
// running copy holds (its lock), and anything not named like one, stay.
TEST(ZmodemFacade, ANewReceiveRemovesOnlyAbandonedPartialFiles) {
    QTemporaryDir dir;
    const QString abandoned = dir.filePath(".wirepost-abandoned.part");
    const QString held = dir.filePath(".wirepost-held.part");
    WriteAll(abandoned, "left by a killed copy");
    WriteAll(held, "another copy writes this");
    WriteAll(dir.filePath(".wirepost-notes.txt"), "not a partial file");
    WriteAll(dir.filePath("KEEP.part"), "an ordinary file");
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("KEEP.part")).constData(),
                        QFile::encodeName(dir.filePath(".wirepost-link.part")).constData()),
              0);
    // A lock is held per open file: this descriptor stands for the running copy.
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    QString error;
    auto receiver = FileTransfer::Receive(dir.filePath("new.bin"), &error);
    ASSERT_TRUE(receiver) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_EQ(ReadAll(held), "another copy writes this");
    EXPECT_EQ(ReadAll(dir.filePath(".wirepost-notes.txt")), "not a partial file");
    EXPECT_EQ(ReadAll(dir.filePath("KEEP.part")), "an ordinary file");
    EXPECT_FALSE(QFileInfo(dir.filePath(".wirepost-link.part")).isSymLink());
    ::close(holder);
}

// The sink's own partial file is locked from its creation until it has its real name, so a
// receive that starts meanwhile in the same directory leaves it alone.
TEST(ZmodemFileSink, ItsPartialFileSurvivesAnotherReceiveInTheDirectory) {
    QTemporaryDir dir;
    QString error;
    auto sink = OpenFileSink(dir.path(), "a.bin", &error);
    ASSERT_TRUE(sink) << error.toStdString();
    ASSERT_TRUE(sink->write("first half ", 11));
    ASSERT_TRUE(FileTransfer::Receive(dir.filePath("b.bin"), &error)) << error.toStdString();
    ASSERT_TRUE(sink->write("second half", 11));
    ASSERT_TRUE(sink->finish()) << sink->errorText().toStdString();
    EXPECT_EQ(ReadAll(dir.filePath("a.bin")), "first half second half");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.bin"});
}

TEST(ZmodemFacade, MovesARealFileAndReportsTheFreeName) {
    QTemporaryDir from, to;
    const QByteArray data = test::RandomBytes(200000, 4);
    WriteAll(from.filePath("data.bin"), data);
    WriteAll(to.filePath("data.bin"), "existing");
    QString error;
    auto sender = FileTransfer::Send(from.filePath("data.bin"), &error);
    auto receiver = FileTransfer::Receive(to.filePath("data.bin"), &error);
    ASSERT_TRUE(sender && receiver) << error.toStdString();
    qint64 now = 0;
    sender->start(now);
    receiver->start(now);
    while ((sender->active() || receiver->active()) && now < 100000) {
        now += 10;
        sender->onTick(now);
        receiver->onTick(now);
        receiver->onReceived(sender->takeOutput(sender->queueLimit()), now);
        sender->onReceived(receiver->takeOutput(receiver->queueLimit()), now);
    }
    EXPECT_EQ(sender->status(), 0);
    ASSERT_EQ(receiver->status(), 0) << receiver->errorText().toStdString();
    EXPECT_EQ(receiver->storedPath(), to.filePath("data(1).bin"));
    EXPECT_EQ(ReadAll(to.filePath("data(1).bin")), data);
    EXPECT_EQ(ReadAll(to.filePath("data.bin")), "existing");
}

qint64 MtimeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_mtime) : -1;
}

// The stored file keeps the time the sender's header gave, unless the header gave none, or one
// further ahead of our clock than clocks commonly differ: then it has the time of storing.
TEST(ZmodemFileSink, StoredFileKeepsTheOfferedTime) {
    const qint64 now = std::time(nullptr);
    const struct {
        const char* what;
        qint64 offered;
        bool kept;
    } cases[] = {
        {"2020", 1590000000, true},
        {"half a minute ahead", now + 30, true},
        {"two minutes ahead", now + 120, false},
        {"years ahead", now + 10 * 365 * 86400ll, false},
        {"not given", 0, false},
        {"before 1970", -86400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QString error;
        const qint64 before = std::time(nullptr);
        auto sink = OpenFileSink(dir.path(), "t.bin", FileOffer{"t.bin", 3, c.offered}, &error);
        ASSERT_TRUE(sink) << error.toStdString();
        ASSERT_TRUE(sink->write("abc", 3));
        ASSERT_TRUE(sink->finish()) << sink->errorText().toStdString();
        const qint64 after = std::time(nullptr);
        const qint64 mtime = MtimeOf(dir.filePath("t.bin"));
        if (c.kept) {
            EXPECT_EQ(mtime, c.offered);
        } else {
            EXPECT_GE(mtime, before);
            EXPECT_LE(mtime, after);
        }
    }
}

// Our sender gives its file's time in the header, and our receiver stores the file with it.
TEST(ZmodemFacade, TheStoredFileHasTheSentFilesTime) {
    QTemporaryDir from, to;
    const QString source = from.filePath("dated.txt");
    WriteAll(source, "written in 2020\n");
    const qint64 mtime = 1590000000;
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
    QString error;
    auto sender = FileTransfer::Send(source, &error);
    auto receiver = FileTransfer::Receive(to.filePath("dated.txt"), &error);
    ASSERT_TRUE(sender && receiver) << error.toStdString();
    qint64 now = 0;
    sender->start(now);
    receiver->start(now);
    while ((sender->active() || receiver->active()) && now < 100000) {
        now += 10;
        sender->onTick(now);
        receiver->onTick(now);
        receiver->onReceived(sender->takeOutput(sender->queueLimit()), now);
        sender->onReceived(receiver->takeOutput(receiver->queueLimit()), now);
    }
    ASSERT_EQ(receiver->status(), 0) << receiver->errorText().toStdString();
    EXPECT_EQ(ReadAll(to.filePath("dated.txt")), "written in 2020\n");
    EXPECT_EQ(MtimeOf(to.filePath("dated.txt")), mtime);
}

// Nothing shows under the file's name; what arrived stays only as the hidden partial with its
// record, for a later call to continue.
TEST(ZmodemFacade, AbortedReceiveLeavesOnlyItsKeptPartial) {
    QTemporaryDir from, to;
    WriteAll(from.filePath("big.bin"), test::RandomBytes(500000, 5));
    QString error;
    auto sender = FileTransfer::Send(from.filePath("big.bin"), &error);
    auto receiver = FileTransfer::Receive(to.filePath("big.bin"), &error);
    qint64 now = 0;
    sender->start(now);
    receiver->start(now);
    for (int i = 0; i < 5; ++i) {
        now += 10;
        receiver->onReceived(sender->takeOutput(4096), now);
        sender->onReceived(receiver->takeOutput(4096), now);
    }
    ASSERT_GT(receiver->status(), 0);
    receiver->abort(now);
    EXPECT_EQ(receiver->status(), -1);
    sender->onReceived(receiver->takeOutput(4096), now);
    EXPECT_EQ(sender->status(), -1);
    const QStringList left =
        QDir(to.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_LE(left.size(), 1) << left.join(u' ').toStdString();
    for (const QString& entry : left) {
        EXPECT_TRUE(IsPartialFileName(QFile::encodeName(entry))) << entry.toStdString();
        const int fd = ::open(QFile::encodeName(to.filePath(entry)).constData(), O_RDONLY);
        PartialRecord record;
        EXPECT_TRUE(ReadPartialRecord(fd, &record));
        EXPECT_EQ(record.name, "big.bin");
        EXPECT_EQ(record.size, 500000);
        ::close(fd);
    }
}

}  // namespace
}  // namespace wp::zmodem
