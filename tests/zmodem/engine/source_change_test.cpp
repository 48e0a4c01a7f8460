// Real files: the source a sender reads stops reading as soon as the file is not the one it
// opened, however it was changed; the sender then fails (engine tests: hostile_receiver_test).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "harness.h"

namespace wp::zmodem::test {
namespace {

// WriteOnly creates the file or empties an old one. The bytes are flushed when `f` closes on
// return, so a later SetTimes is not undone by a late write. A failed ASSERT leaves only this
// helper, not the test that called it.
void WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Sets access and modification time to a whole second. The inode's change time cannot be set this
// way: the system moves it to the present.
void SetTimes(const QString& path, time_t mtime) {
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Far enough in the past that a write during the test gives the file a different modification
// time, however coarse the file system's clock.
constexpr time_t kOldTime = 1590000000;

TEST(ZmodemFileSource, ReadsOnlyWhileTheFileIsTheOneOpened) {
    const QByteArray data = RandomBytes(100000, 71);
    struct Case {
        const char* what;
        std::function<void(const QString& path)> change;
        bool noticed;
    } cases[] = {
        {"left alone", [](const QString&) {}, false},
        {"rewritten in place, same size",
         [&](const QString& p) {
             QFile f(p);
             // ReadWrite does not truncate, so the 100000 new bytes overwrite the old ones and the
             // size never changes.
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.write(RandomBytes(data.size(), 72));
         },
         true},
        {"rewritten in place, same size, time set back",
         [&](const QString& p) {
             {
                 // The inner scope closes the file before SetTimes; a flush after it would move
                 // the time forward again. Size and modification time then equal those at opening.
                 QFile f(p);
                 ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                 f.write(RandomBytes(data.size(), 73));
             }
             SetTimes(p, kOldTime);
         },
         true},
        {"cut short", [](const QString& p) { ::truncate(QFile::encodeName(p).constData(), 5000); },
         true},
        {"appended to",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("more");
         },
         true},
        {"replaced by another file (saved by an editor)",
         [&](const QString& p) {
             // Same bytes, size and modification time as the original, but after the rename the
             // path names another inode.
             WriteFile(p + ".new", data);
             SetTimes(p + ".new", kOldTime);
             ASSERT_EQ(::rename(QFile::encodeName(p + ".new").constData(),
                                QFile::encodeName(p).constData()),
                       0);
         },
         true},
        {"only its time changed", [](const QString& p) { SetTimes(p, kOldTime + 60); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("sent.bin");
        WriteFile(path, data);
        // Must precede OpenFileSource, so that the file is opened with the old time.
        SetTimes(path, kOldTime);
        QString error;
        auto source = OpenFileSource(path, &error);
        ASSERT_TRUE(source) << error.toStdString();
        QByteArray chunk;
        ASSERT_TRUE(source->read(0, 40000, chunk));
        EXPECT_EQ(chunk, data.left(40000));
        c.change(path);
        // The next read, and the check before the end, both see it.
        EXPECT_EQ(source->read(40000, 60000, chunk), !c.noticed);
        EXPECT_EQ(source->unchanged(), !c.noticed);
        if (!c.noticed) {
            EXPECT_EQ(chunk, data.mid(40000));
        }
        // Once changed it stays so, whatever happens to the file after.
        if (c.noticed) {
            // Even the file cut to 5000 bytes still holds these ten, so the refusal is not a short
            // read.
            EXPECT_FALSE(source->read(0, 10, chunk));
        }
    }
}

}  // namespace
}  // namespace wp::zmodem::test
