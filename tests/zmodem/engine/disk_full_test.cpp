// Real files on a small disk: what kept partials may hold, and what goes when the disk fills up.
// The disk is a 1 MiB tmpfs mounted for the test (root only; skipped otherwise, with the reason).
// And the kept size as the façade reports it after a failed receive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "harness.h"
#include "zmodem/file_transfer.h"
#include "zmodem/partial_files.h"

namespace wp::zmodem::test {
namespace {

constexpr qint64 kKiB = 1024;

// A 1 MiB tmpfs of its own, unmounted at the end.
class TinyDisk {
  public:
    TinyDisk() {
        if (::geteuid() != 0) {
            why_ = "needs root to mount a small tmpfs";
            return;
        }
        if (::mount("tmpfs", QFile::encodeName(top_.path()).constData(), "tmpfs", 0,
                    "size=1m,mode=0700") != 0) {
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~TinyDisk() {
        if (mounted_) ::umount2(QFile::encodeName(top_.path()).constData(), MNT_DETACH);
    }
    bool ready() const { return mounted_; }
    const std::string& why() const { return why_; }
    QString path() const { return top_.path(); }
    QString file(const QString& name) const { return top_.path() + u'/' + name; }

  private:
    QTemporaryDir top_;
    bool mounted_ = false;
    std::string why_;
};

QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

QStringList Partials(const QString& dir) {
    QStringList out;
    for (const QString& e : Entries(dir))
        if (IsPartialFileName(QFile::encodeName(e))) out += e;
    return out;
}

// A sink for `name` of `size` announced bytes, fed `bytes`, then kept; what keep() says.
qint64 KeepAfter(const QString& dir, const QByteArray& name, qint64 size, qint64 bytes,
                 unsigned seed) {
    QString error;
    auto sink = OpenFileSink(dir, QFile::decodeName(name), FileOffer{name, size, 0}, &error);
    EXPECT_TRUE(sink) << error.toStdString();
    if (!sink) return -1;
    const QByteArray data = RandomBytes(bytes, seed);
    for (qint64 at = 0; at < bytes; at += 8 * kKiB)
        if (!sink->write(data.constData() + at, std::min(8 * kKiB, bytes - at))) return -2;
    return sink->keep();
}

// The kept partial of `name`, recorded as kept at `keptAt`: (re)dates a partial KeepAfter left.
void Redate(const QString& dir, const QByteArray& name, qint64 keptAt) {
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    for (const QString& e : Partials(dir)) {
        const int fd = ::openat(dirFd, QFile::encodeName(e).constData(), O_RDWR);
        PartialRecord r;
        if (ReadPartialRecord(fd, &r) && r.name == name) {
            r.keptAtSecs = keptAt;
            EXPECT_TRUE(CheckpointPartialFile(fd, r));
        }
        ::close(fd);
    }
    ::close(dirFd);
}

QByteArray NameOfPartial(const QString& dir, const QString& entry) {
    const int fd = ::open(QFile::encodeName(dir + u'/' + entry).constData(), O_RDONLY);
    PartialRecord r;
    const bool ok = ReadPartialRecord(fd, &r);
    ::close(fd);
    return ok ? r.name : QByteArray();
}

// A partial may keep only its share of the disk: a 3 MB file cut after 850 KB on a 1 MB disk
// must not hold most of it for a week, where the next file would fail for want of room.
TEST(ZmodemDiskFull, KeptPartialsHoldOnlyTheirShareAndGoFirstWhenTheDiskFills) {
    TinyDisk disk;
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    const QString dir = disk.path();

    // Cut after 850 KB of 3 MB: beyond the share of the room, not kept.
    EXPECT_EQ(KeepAfter(dir, "BIG.BIN", 3 * 1024 * kKiB, 850 * kKiB, 1), 0);
    EXPECT_TRUE(Partials(dir).isEmpty());

    // Cut after 300 KB: within the share, kept whole.
    EXPECT_EQ(KeepAfter(dir, "OLD.BIN", 3 * 1024 * kKiB, 300 * kKiB, 2), 300 * kKiB);
    Redate(dir, "OLD.BIN", std::time(nullptr) - 100);
    // A second one of 300 KB: both together are beyond the share, the older goes.
    EXPECT_EQ(KeepAfter(dir, "NEW.BIN", 3 * 1024 * kKiB, 300 * kKiB, 3), 300 * kKiB);
    ASSERT_EQ(Partials(dir).size(), 1);
    EXPECT_EQ(NameOfPartial(dir, Partials(dir)[0]), "NEW.BIN");

    // A file of 800 KB does not fit beside it: the kept partial of the other file goes, and the
    // write is tried again.
    const QByteArray data = RandomBytes(800 * kKiB, 4);
    QString error;
    auto sink = OpenFileSink(dir, "NEXT.BIN", FileOffer{"NEXT.BIN", data.size(), 0}, &error);
    ASSERT_TRUE(sink) << error.toStdString();
    for (qint64 at = 0; at < data.size(); at += 8 * kKiB)
        ASSERT_TRUE(sink->write(data.constData() + at, std::min(8 * kKiB, data.size() - at)))
            << sink->errorText().toStdString();
    ASSERT_TRUE(sink->finish()) << sink->errorText().toStdString();
    EXPECT_EQ(Entries(dir), QStringList{"NEXT.BIN"});
    QFile stored(disk.file("NEXT.BIN"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stored.readAll() == data);
}

// Without partials to give up, a full disk is still a full disk.
TEST(ZmodemDiskFull, WithNothingToGiveUpTheWriteFails) {
    TinyDisk disk;
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    const QByteArray data = RandomBytes(1200 * kKiB, 5);
    QString error;
    auto sink =
        OpenFileSink(disk.path(), "HUGE.BIN", FileOffer{"HUGE.BIN", data.size(), 0}, &error);
    ASSERT_TRUE(sink) << error.toStdString();
    bool ok = true;
    for (qint64 at = 0; ok && at < data.size(); at += 8 * kKiB)
        ok = sink->write(data.constData() + at, std::min(8 * kKiB, data.size() - at));
    EXPECT_FALSE(ok && sink->finish());
    EXPECT_EQ(sink->errorNumber(), ENOSPC);
}

// A disk that filled since they were kept: the next receive brings them back within their share,
// the oldest first.
TEST(ZmodemDiskFull, TheNextReceiveBoundsWhatIsKept) {
    TinyDisk disk;
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    const QString dir = disk.path();
    const qint64 now = std::time(nullptr);
    ASSERT_EQ(KeepAfter(dir, "A.BIN", 1024 * kKiB, 200 * kKiB, 6), 200 * kKiB);
    Redate(dir, "A.BIN", now - 100);
    ASSERT_EQ(KeepAfter(dir, "B.BIN", 1024 * kKiB, 200 * kKiB, 7), 200 * kKiB);
    Redate(dir, "B.BIN", now - 50);
    {
        QFile other(disk.file("other.dat"));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write(QByteArray(480 * kKiB, 'o'));
    }
    QString error;
    ASSERT_TRUE(PrepareReceiveDirectory(dir, &error, now));
    ASSERT_EQ(Partials(dir).size(), 1);
    EXPECT_EQ(NameOfPartial(dir, Partials(dir)[0]), "B.BIN");
}

// After a failed receive the façade says how much is kept for a later call; 0 when nothing is.
TEST(ZmodemDiskFull, TheFacadeReportsWhatIsKept) {
    const QByteArray data = RandomBytes(600 * kKiB, 8);
    const struct {
        const char* what;
        qint64 cutAfter;  // the receive is stopped once it has this much
        bool kept;
    } cases[] = {{"cut after 300 KB", 300 * kKiB, true}, {"cut before any data", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QString error;
        auto receiver = FileTransfer::Receive(dir.filePath("A.BIN"), &error);
        ASSERT_TRUE(receiver) << error.toStdString();
        Sender sender(OneSource(data));
        qint64 now = 0;
        sender.start(now);
        receiver->start(now);
        while (receiver->bytesDone() < c.cutAfter && now < 60000) {
            now += 10;
            sender.onTick(now);
            receiver->onTick(now);
            receiver->onReceived(sender.takeOutput(16 * kKiB), now);
            sender.onReceived(receiver->takeOutput(4096), now);
        }
        const qint64 had = receiver->bytesDone();
        receiver->abort(now);
        EXPECT_EQ(receiver->status(), kFailed);
        EXPECT_EQ(receiver->keptBytes(), c.kept ? had : 0);
        EXPECT_EQ(Partials(dir.path()).size(), c.kept ? 1 : 0);
    }
}

}  // namespace
}  // namespace wp::zmodem::test
