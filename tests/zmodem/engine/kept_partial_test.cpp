// Real files: a failed receive keeps its partial with a record, a later receive of the same
// file takes it up, anything else of that name removes it, and leftovers are bounded by age and
// number (the time is given).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "harness.h"
#include "zmodem/crc.h"
#include "zmodem/partial_files.h"

namespace wp::zmodem {
namespace {

QStringList Entries(const QTemporaryDir& dir) {
    return QDir(dir.path())
        .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

FileOffer Offer(qint64 size, qint64 mtime = 01234567) {
    return FileOffer{"A.BIN", size, mtime};
}

// A partial of `name` left by a receive that ended at `keptAt`, `bytes` long and recorded.
void LeavePartial(const QTemporaryDir& dir, const QByteArray& name, qint64 keptAt,
                  qint64 bytes = 10) {
    const int dirFd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    QByteArray part;
    const int fd = CreatePartialFile(dirFd, &part);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, QByteArray(bytes, 'x').constData(), size_t(bytes)), bytes);
    ASSERT_TRUE(CheckpointPartialFile(fd, PartialRecord{name, 100, 0, bytes, keptAt}));
    ::close(fd);  // the lock goes with it: a leftover now
    ::close(dirFd);
}

std::uint32_t CrcOf(const QByteArray& b) {
    return Crc32(reinterpret_cast<const std::uint8_t*>(b.constData()), size_t(b.size()));
}

TEST(ZmodemKeptPartial, FailedReceiveIsTakenUpByTheNextOneOfTheSameFile) {
    QTemporaryDir dir;
    const QByteArray data = test::RandomBytes(300 * 1024 + 5, 31);
    QString error;
    {
        auto sink = OpenFileSink(dir.path(), "A.BIN", Offer(data.size()), &error);
        ASSERT_TRUE(sink) << error.toStdString();
        EXPECT_EQ(sink->kept().bytes, 0);
        ASSERT_TRUE(sink->begin(false));
        ASSERT_TRUE(sink->write(data.constData(), 200 * 1024));
        sink->keep();
    }
    const QStringList left = Entries(dir);
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].startsWith(".wirepost-") && left[0].endsWith(".part"));
    {
        auto sink = OpenFileSink(dir.path(), "A.BIN", Offer(data.size()), &error);
        ASSERT_TRUE(sink);
        EXPECT_EQ(sink->kept().bytes, 200 * 1024);
        EXPECT_EQ(sink->kept().crc, CrcOf(data.left(200 * 1024)));
        ASSERT_TRUE(sink->begin(true));
        ASSERT_TRUE(sink->write(data.constData() + 200 * 1024, data.size() - 200 * 1024));
        ASSERT_TRUE(sink->finish());
    }
    EXPECT_EQ(Entries(dir), QStringList{"A.BIN"});
    QFile f(dir.filePath("A.BIN"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == data);
}

TEST(ZmodemKeptPartial, AnythingElseOfThatNameRemovesIt) {
    struct Case {
        const char* what;
        QString name;
        FileOffer offer;
        bool taken, stays;
    } cases[] = {
        {"the same file", "A.BIN", Offer(1000), true, true},
        {"another size", "A.BIN", Offer(1001), false, false},
        {"another time", "A.BIN", Offer(1000, 0777), false, false},
        {"another name", "B.BIN", Offer(1000), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QString error;
        {
            auto sink = OpenFileSink(dir.path(), "A.BIN", Offer(1000), &error);
            ASSERT_TRUE(sink->write(QByteArray(600, 'a').constData(), 600));
            sink->keep();
        }
        auto sink = OpenFileSink(dir.path(), c.name, c.offer, &error);
        ASSERT_TRUE(sink);
        EXPECT_EQ(sink->kept().bytes, c.taken ? 600 : 0);
        // The new receive's own partial is there too; the old one only when it stays.
        EXPECT_EQ(Entries(dir).size(), c.stays && !c.taken ? 2 : 1);
        // Written anew from the start: the kept bytes go, and a kill now leaves no record.
        ASSERT_TRUE(sink->begin(false));
        sink->discard();
        EXPECT_EQ(Entries(dir).size(), c.stays && !c.taken ? 1 : 0);
    }
}

TEST(ZmodemKeptPartial, KeptBeforeTheDecisionStaysAsItWas) {
    QTemporaryDir dir;
    QString error;
    {
        auto sink = OpenFileSink(dir.path(), "A.BIN", Offer(1000), &error);
        ASSERT_TRUE(sink->write(QByteArray(600, 'a').constData(), 600));
        sink->keep();
    }
    // The next call breaks off while the sender is asked for its CRC.
    OpenFileSink(dir.path(), "A.BIN", Offer(1000), &error)->keep();
    auto sink = OpenFileSink(dir.path(), "A.BIN", Offer(1000), &error);
    EXPECT_EQ(sink->kept().bytes, 600);
}

TEST(ZmodemKeptPartial, NotKeptWithoutASizeAfterNothingOrBeyondTheSize) {
    struct Case {
        const char* what;
        qint64 size, written;
    } cases[] = {
        {"no size", -1, 3},
        {"nothing arrived", 1000, 0},
        // A sender that sends more than it announced: no record can describe that file.
        {"more than announced", 14, 1024},
        {"more than announced, past a checkpoint", 70 * 1024, 200 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QString error;
        {
            auto sink = OpenFileSink(dir.path(), "A.BIN", Offer(c.size), &error);
            const QByteArray data(c.written, 'a');
            for (qint64 at = 0; at < c.written; at += 1024)
                ASSERT_TRUE(
                    sink->write(data.constData() + at, std::min<qint64>(1024, c.written - at)));
            sink->keep();
        }
        EXPECT_TRUE(Entries(dir).isEmpty());
    }
}

TEST(ZmodemKeptPartial, LeftoversAreBoundedByAgeAndNumber) {
    const qint64 now = 1'800'000'000;
    QTemporaryDir dir;
    LeavePartial(dir, "OLD.BIN", now - kKeepPartialSecs - 1);
    LeavePartial(dir, "WEEK.BIN", now - kKeepPartialSecs + 60);
    LeavePartial(dir, "FUTURE.BIN", now + 3600);  // the clock was set back
    {
        // Killed before its first record: nothing can continue it.
        const int dirFd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY);
        QByteArray part;
        ::close(CreatePartialFile(dirFd, &part));
        ::close(dirFd);
    }
    ASSERT_EQ(Entries(dir).size(), 4);
    QString error;
    ASSERT_TRUE(PrepareReceiveDirectory(dir.path(), &error, now));
    EXPECT_EQ(Entries(dir).size(), 2);
    ASSERT_TRUE(PrepareReceiveDirectory(dir.path(), &error, now + 120));
    EXPECT_EQ(Entries(dir).size(), 1);  // WEEK.BIN is past its week now

    QTemporaryDir many;
    for (int i = 0; i < kMaxKeptPartials + 5; ++i)
        LeavePartial(many, "F" + QByteArray::number(i), now - 1000 + i);
    ASSERT_TRUE(PrepareReceiveDirectory(many.path(), &error, now));
    EXPECT_EQ(Entries(many).size(), kMaxKeptPartials);
    // The newest stay.
    const int dirFd = ::open(QFile::encodeName(many.path()).constData(), O_RDONLY);
    for (const QString& entry : Entries(many)) {
        const int fd = ::openat(dirFd, QFile::encodeName(entry).constData(), O_RDONLY);
        PartialRecord record;
        ASSERT_TRUE(ReadPartialRecord(fd, &record));
        EXPECT_GE(record.keptAtSecs, now - 1000 + 5);
        ::close(fd);
    }
    ::close(dirFd);
}

// A record dated in the future (a clock set back, or a record that lies) counts as kept now: it
// goes a week after it was first seen, not never.
TEST(ZmodemKeptPartial, ARecordFromTheFutureAgesFromNow) {
    const qint64 now = 1'800'000'000;
    QTemporaryDir dir;
    LeavePartial(dir, "FUTURE.BIN", now + 10 * 365 * 86400ll);
    QString error;
    ASSERT_TRUE(PrepareReceiveDirectory(dir.path(), &error, now));
    ASSERT_EQ(Entries(dir).size(), 1);
    const int fd = ::open(QFile::encodeName(dir.filePath(Entries(dir)[0])).constData(), O_RDONLY);
    PartialRecord record;
    ASSERT_TRUE(ReadPartialRecord(fd, &record));
    ::close(fd);
    EXPECT_EQ(record.keptAtSecs, now);
    ASSERT_TRUE(PrepareReceiveDirectory(dir.path(), &error, now + kKeepPartialSecs - 1));
    EXPECT_EQ(Entries(dir).size(), 1);
    ASSERT_TRUE(PrepareReceiveDirectory(dir.path(), &error, now + kKeepPartialSecs));
    EXPECT_TRUE(Entries(dir).isEmpty());
}

}  // namespace
}  // namespace wp::zmodem
