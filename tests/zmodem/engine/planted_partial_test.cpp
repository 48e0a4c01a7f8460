// Real files in a receive directory that other users can write to: a partial planted under our
// hidden name with a record of the offered file (and the offered file's own first bytes, as good
// as a forged CRC) is never taken up unless it is ours alone, and anything else there is removed
// without following a link; the file comes whole from byte 0, owned by us, with the usual mode.
// The same care for the file already under the wanted name that would make the file skipped.
// Rows that need a second user are run as root (chown to another uid), else skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "harness.h"
#include "zmodem/partial_files.h"

namespace wp::zmodem::test {
namespace {

constexpr uid_t kOtherUid = 65534;  // nobody
constexpr qint64 kPlantedBytes = 60000;

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct stat StatOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// A partial of the offered file, as the next receive would look for it: its record names the
// offered name, size and time, and it holds the first bytes of the real file. Its path back.
QString Plant(const QString& dir, const QByteArray& data, const QString& name) {
    const QString path = dir + u'/' + name;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, data.constData(), kPlantedBytes), kPlantedBytes);
    EXPECT_TRUE(CheckpointPartialFile(
        fd, PartialRecord{"file.bin", data.size(), 0, kPlantedBytes, std::time(nullptr)}));
    ::close(fd);
    return path;
}

// The whole receive, our sender and receiver back to back, into `dir` under "file.bin".
struct Receive {
    Sender sender;
    Receiver receiver;
    Line line;
    Receive(const QByteArray& data, const QString& dir)
        : sender(OneSource(data)), receiver([dir](const FileOffer& offer, QString* error) {
              return OpenFileSink(dir, "file.bin", offer, error);
          }) {
        sender.start(0);
        receiver.start(0);
        line.run(sender, receiver, 120000);
    }
};

mode_t UsualMode() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

struct PlantCase {
    const char* what;
    bool asRoot;  // needs a second user: run as root only
    // Turns the planted partial at `part` into the case; `dir` is the receive directory.
    std::function<void(const QString& dir, const QString& part)> make;
    bool taken;
    QString other;  // a file the case made that must come through unchanged (relative)
};

void RunPlantCase(const PlantCase& c) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QByteArray data = RandomBytes(200000, 61);
    const QString part = Plant(dir.path(), data, ".wirepost-planted.part");
    c.make(dir.path(), part);
    const QByteArray otherBefore =
        c.other.isEmpty() ? QByteArray() : ReadAll(dir.filePath(c.other));

    // The sink alone: what it would continue from.
    {
        QString error;
        auto sink =
            OpenFileSink(dir.path(), "file.bin", FileOffer{"file.bin", data.size(), 0}, &error);
        ASSERT_TRUE(sink) << error.toStdString();
        EXPECT_EQ(sink->kept().bytes, c.taken ? kPlantedBytes : 0);
        if (!c.taken) {
            // Removed, name only.
            EXPECT_FALSE(Entries(dir.path()).contains(".wirepost-planted.part"));
        }
        sink->keep();  // left as it was, for the whole receive below
    }
    Receive r(data, dir.path());
    ASSERT_EQ(r.receiver.status(), kFinished) << r.receiver.errorText().toStdString();
    // Continued after the planted bytes, or all of the file came over the line.
    if (c.taken) {
        EXPECT_LT(r.line.toReceiver.carried, data.size() - kPlantedBytes / 2);
    } else {
        EXPECT_GT(r.line.toReceiver.carried, data.size());
    }
    EXPECT_EQ(ReadAll(dir.filePath("file.bin")), data);
    const struct stat st = StatOf(dir.filePath("file.bin"));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, UsualMode());
    if (!c.other.isEmpty()) {
        EXPECT_EQ(ReadAll(dir.filePath(c.other)), otherBefore);
    }
}

const auto kChmod = [](mode_t mode) {
    return [mode](const QString&, const QString& part) {
        ASSERT_EQ(::chmod(QFile::encodeName(part).constData(), mode), 0);
    };
};

TEST(ZmodemPlantedPartial, OnlyOurOwnPartialIsTakenUp) {
    const PlantCase cases[] = {
        {"ours alone: the control", false, [](const QString&, const QString&) {}, true, {}},
        {"writable by all (mode 666)", false, kChmod(0666), false, {}},
        {"writable by the group", false, kChmod(0620), false, {}},
        {"a second name, a hard link to a file of ours", false,
         [](const QString& dir, const QString& part) {
             ASSERT_EQ(::link(QFile::encodeName(part).constData(),
                              QFile::encodeName(dir + "/mine.bin").constData()),
                       0);
         },
         false, "mine.bin"},
        {"a symlink to a partial with a good record", false,
         [](const QString& dir, const QString& part) {
             const QByteArray target = QFile::encodeName(dir + "/target.part");
             ASSERT_EQ(::rename(QFile::encodeName(part).constData(), target.constData()), 0);
             ASSERT_EQ(::symlink(target.constData(), QFile::encodeName(part).constData()), 0);
         },
         false, "target.part"},
        {"a FIFO",
         false,
         [](const QString&, const QString& part) {
             ASSERT_EQ(::unlink(QFile::encodeName(part).constData()), 0);
             ASSERT_EQ(::mkfifo(QFile::encodeName(part).constData(), 0600), 0);
         },
         false,
         {}},
    };
    for (const PlantCase& c : cases) RunPlantCase(c);
}

TEST(ZmodemPlantedPartial, AnotherUsersPartialIsNotTakenUp) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user (chown)";
    const PlantCase cases[] = {
        {"owned by another user, mode 666",
         true,
         [](const QString&, const QString& part) {
             ASSERT_EQ(::chown(QFile::encodeName(part).constData(), kOtherUid, kOtherUid), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(part).constData(), 0666), 0);
         },
         false,
         {}},
        {"owned by another user, mode 600",
         true,
         [](const QString&, const QString& part) {
             ASSERT_EQ(::chown(QFile::encodeName(part).constData(), kOtherUid, kOtherUid), 0);
         },
         false,
         {}},
        // The other user's own name would hold the received file.
        {"a hard link to another user's file", true,
         [](const QString& dir, const QString& part) {
             const QByteArray theirs = QFile::encodeName(dir + "/theirs.txt");
             ASSERT_EQ(::link(QFile::encodeName(part).constData(), theirs.constData()), 0);
             ASSERT_EQ(::chown(theirs.constData(), kOtherUid, kOtherUid), 0);
             ASSERT_EQ(::chmod(theirs.constData(), 0666), 0);
         },
         false, "theirs.txt"},
    };
    for (const PlantCase& c : cases) RunPlantCase(c);
}

// The file a skip would leave in place must be one nobody else could have written: a CRC-32 is
// easily forged. (The same size and bytes each time, so the CRC always matches.)
TEST(ZmodemPlantedPartial, TheExistingFileCountsOnlyWhenNobodyElseCouldWriteIt) {
    const bool root = ::geteuid() == 0;
    const QByteArray data = RandomBytes(5000, 62);
    struct Case {
        const char* what;
        bool asRoot;
        std::function<void(const QString& path)> make;
        bool counts;
    } cases[] = {
        {"ours, 644", false, [](const QString&) {}, true},
        {"ours, writable by the group", false,
         [](const QString& p) { ::chmod(QFile::encodeName(p).constData(), 0664); }, true},
        {"ours, writable by all", false,
         [](const QString& p) { ::chmod(QFile::encodeName(p).constData(), 0666); }, false},
        {"ours, with a second name", false,
         [](const QString& p) {
             ::link(QFile::encodeName(p).constData(), QFile::encodeName(p + ".2").constData());
         },
         true},
        {"a symlink to ours", false,
         [](const QString& p) {
             const QByteArray real = QFile::encodeName(p + ".real");
             ::rename(QFile::encodeName(p).constData(), real.constData());
             ::symlink(real.constData(), QFile::encodeName(p).constData());
         },
         false},
        {"another user's, 644", true,
         [](const QString& p) { ::chown(QFile::encodeName(p).constData(), kOtherUid, kOtherUid); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRoot && !root) {
            std::printf("skipped \"%s\": needs root to give a file to another user\n", c.what);
            continue;
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("file.bin");
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(data);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        c.make(path);
        QString error;
        auto sink =
            OpenFileSink(dir.path(), "file.bin", FileOffer{"file.bin", data.size(), 0}, &error);
        ASSERT_TRUE(sink) << error.toStdString();
        EXPECT_EQ(sink->existing().has_value(), c.counts);
        sink->discard();
    }
}

// A partial is its owner's only while it is written and kept; the stored file gets the mode any
// new file gets under the umask.
TEST(ZmodemPlantedPartial, PartialsAreTheOwnersOnlyAndTheStoredFileHasTheUsualMode) {
    QTemporaryDir dir;
    const mode_t old = ::umask(027);
    QString error;
    auto sink = OpenFileSink(dir.path(), "a.bin", FileOffer{"a.bin", 4, 0}, &error);
    ASSERT_TRUE(sink) << error.toStdString();
    ASSERT_TRUE(sink->write("abcd", 4));
    const QStringList during = Entries(dir.path());
    ASSERT_EQ(during.size(), 1);
    EXPECT_EQ(StatOf(dir.filePath(during[0])).st_mode & 07777, 0600u);
    ASSERT_TRUE(sink->finish());
    EXPECT_EQ(StatOf(dir.filePath("a.bin")).st_mode & 07777, 0640u);
    ::umask(old);
}

}  // namespace
}  // namespace wp::zmodem::test
