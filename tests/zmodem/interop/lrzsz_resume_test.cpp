// Continuing a broken file with lrzsz on the other side, over a socat pty as in
// lrzsz_interop_test.cpp. sz, with or without -r, answers ZCRC with the CRC of the prefix the
// position field asks for, so our receiver continues a kept partial only when it is the start
// of what sz sends now. rz -r asks our sender to start where its own partial file ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <ctime>
#include <random>

#include "zmodem/partial_files.h"

namespace {

using wp::zmodem::CheckpointPartialFile;
using wp::zmodem::CreatePartialFile;
using wp::zmodem::PartialRecord;

const QString kTool = QStringLiteral(WIREPOST_BINARY_DIR "/wirepost-zmodem");
constexpr int kRunLimitMs = 120000;
constexpr qsizetype kFileBytes = 3 * 1000 * 1000;
constexpr qsizetype kKeptBytes = 1800 * 1000;

QByteArray RandomBytes(qsizetype n, unsigned seed) {
    std::mt19937 gen(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (auto& c : out) c = char(gen());
    return out;
}

bool HaveLrzsz() {
    return !QStandardPaths::findExecutable("sz").isEmpty() &&
           !QStandardPaths::findExecutable("rz").isEmpty() &&
           !QStandardPaths::findExecutable("socat").isEmpty();
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class LrzszResume : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HaveLrzsz()) GTEST_SKIP() << "sz, rz or socat missing";
        ASSERT_TRUE(QDir().mkpath(dir_.filePath("from")) && QDir().mkpath(dir_.filePath("to")));
        QFile out(source());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(data_);
    }
    QString source() const { return dir_.filePath("from/F.BIN"); }
    QString target() const { return dir_.filePath("to/F.BIN"); }

    // What an earlier receive of F.BIN left in our receive directory: `bytes`, recorded with
    // the source's size and time as sz announces them.
    void leaveKeptPartial(const QByteArray& bytes) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(source()).constData(), &st), 0);
        const int dirFd = ::open(QFile::encodeName(dir_.filePath("to")).constData(), O_RDONLY);
        QByteArray part;
        const int fd = CreatePartialFile(dirFd, &part);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ASSERT_TRUE(CheckpointPartialFile(
            fd, PartialRecord{"F.BIN", st.st_size, st.st_mtime, bytes.size(), std::time(nullptr)}));
        ::close(fd);
        ::close(dirFd);
    }

    // `peer` behind socat on a new pty, our tool on that pty; our tool's standard error.
    QString run(const QString& peerShell, QStringList toolArgs, int exitCode = 0) {
        const QString line = dir_.filePath("line");
        QProcess socat;
        socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        socat.start("socat", {"-t0.05", "SYSTEM:" + peerShell, "PTY,raw,echo=0,link=" + line});
        EXPECT_TRUE(socat.waitForStarted());
        for (int i = 0; i < 200 && !QFile::exists(line); ++i) QThread::msleep(25);
        EXPECT_TRUE(QFile::exists(line));
        QProcess tool;
        toolArgs.insert(1, "--line");
        toolArgs.insert(2, line);
        tool.start(kTool, toolArgs);
        EXPECT_TRUE(tool.waitForFinished(kRunLimitMs));
        EXPECT_EQ(tool.exitCode(), exitCode);
        EXPECT_TRUE(socat.waitForFinished(kRunLimitMs));
        return QString::fromUtf8(tool.readAllStandardError());
    }

    QStringList receiveDirEntries() const {
        return QDir(dir_.filePath("to"))
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir dir_;
    QByteArray data_ = RandomBytes(kFileBytes, 77);
};

TEST_F(LrzszResume, SzToOurReceiverContinuesOnlyAProvenPrefix) {
    struct Case {
        const char* what;
        const char* szArgs;
        bool sameBytes;
    } cases[] = {
        {"sz, the start of this file", "", true},
        {"sz -r, the start of this file", "-r", true},
        {"sz, other bytes", "", false},
        {"sz -r, other bytes", "-r", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(target());
        leaveKeptPartial(c.sameBytes ? data_.left(kKeptBytes) : RandomBytes(kKeptBytes, 78));
        const QString said = run(QStringLiteral("cd '%1' && exec sz -q %2 from/F.BIN")
                                     .arg(dir_.path(), QString::fromLatin1(c.szArgs)),
                                 {"receive", dir_.filePath("to")});
        EXPECT_TRUE(ReadAll(target()) == data_);
        EXPECT_EQ(said.contains(QStringLiteral("continuing from byte %1").arg(kKeptBytes)),
                  c.sameBytes)
            << said.toStdString();
        EXPECT_EQ(receiveDirEntries(), QStringList{"F.BIN"});
    }
}

// A file of the offered size already in our receive directory: sz's CRC of its whole file
// decides. The same file is skipped and stays as it is; another is stored beside it, with the
// time sz gave.
TEST_F(LrzszResume, SzToOurReceiverSkipsOnlyTheSameFile) {
    const time_t mtime = 1590000000;  // 2020, unlike the time of storing
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source()).constData(), times, 0), 0);
    const QString beside = dir_.filePath("to/F(1).BIN");
    struct Case {
        const char* what;
        QByteArray there;
        bool skipped;
    } cases[] = {
        {"the same file", data_, true},
        {"another file of that size", RandomBytes(kFileBytes, 79), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(beside);
        QFile there(target());
        ASSERT_TRUE(there.open(QIODevice::WriteOnly | QIODevice::Truncate));
        there.write(c.there);
        there.close();
        const QString said =
            run(QStringLiteral("cd '%1' && exec sz -q from/F.BIN").arg(dir_.path()),
                {"receive", dir_.filePath("to")});
        EXPECT_TRUE(ReadAll(target()) == c.there);
        EXPECT_TRUE(said.contains(QStringLiteral("received %1 file(s)").arg(c.skipped ? 0 : 1)))
            << said.toStdString();
        if (c.skipped) {
            EXPECT_EQ(receiveDirEntries(), QStringList{"F.BIN"});
            continue;
        }
        EXPECT_EQ(receiveDirEntries(), (QStringList{"F(1).BIN", "F.BIN"}));
        EXPECT_TRUE(ReadAll(beside) == data_);
        struct stat stored {};
        ASSERT_EQ(::stat(QFile::encodeName(beside).constData(), &stored), 0);
        EXPECT_EQ(stored.st_mtime, mtime);
    }
}

// rz -r continues its own partial file from (about) where it ends: our sender starts there.
TEST_F(LrzszResume, RzWithCrashRecoveryAsksOurSenderToStartAtItsEnd) {
    QFile partial(target());
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write(data_.left(kKeptBytes));
    partial.close();
    run(QStringLiteral("cd '%1' && exec rz -q -r").arg(dir_.filePath("to")), {"send", source()});
    EXPECT_TRUE(ReadAll(target()) == data_);
}

// Plain rz refuses a file it already has; our sender moves on, the file stays as it was, and
// the tool says that not every file was sent.
TEST_F(LrzszResume, PlainRzKeepsItsExistingFile) {
    QFile partial(target());
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write(data_.left(kKeptBytes));
    partial.close();
    const QString said = run(QStringLiteral("cd '%1' && exec rz -q").arg(dir_.filePath("to")),
                             {"send", source()}, 1);
    EXPECT_TRUE(ReadAll(target()) == data_.left(kKeptBytes));
    EXPECT_TRUE(said.contains(QStringLiteral("sent 0 of 1 file(s)"))) << said.toStdString();
}

// A path that cannot be sent (a directory) does not stop the others, and the tool's status
// says not everything went.
TEST_F(LrzszResume, APathThatCannotBeSentFailsTheToolButNotTheOthers) {
    const QString said = run(QStringLiteral("cd '%1' && exec rz -q -y").arg(dir_.filePath("to")),
                             {"send", dir_.filePath("to"), source()}, 1);
    EXPECT_TRUE(ReadAll(target()) == data_);
    EXPECT_TRUE(said.contains(QStringLiteral("sent 1 of 2 file(s)"))) << said.toStdString();
}

}  // namespace
