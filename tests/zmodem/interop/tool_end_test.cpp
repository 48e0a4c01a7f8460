// How the wirepost-zmodem tool ends when its peer stops reading: the tool's line is a pair of
// pipes, and the test plays the receiver by hand without ever reading what the tool writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "zmodem/encoder.h"

extern char** environ;

namespace {

using namespace wp::zmodem;

const QByteArray kTool = WIREPOST_BINARY_DIR "/wirepost-zmodem";

QByteArray Hex(Type type, HeaderBytes bytes = {}) {
    QByteArray out;
    Encoder().appendHex(out, type, bytes);
    return out;
}

// A receiver cancels while the sender's output is stuck in a pipe nobody reads: what the tool
// still holds can never go, and it ends soon after the failure, not after its wait for a slow
// line to take the last bytes of a transfer that worked.
TEST(ZmodemToolEnd, APeerThatStoppedReadingDoesNotHoldTheToolAfterAFailure) {
    QTemporaryDir dir;
    const QString file = dir.filePath("F.BIN");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1 << 20, 'x'));
    }
    int toTool[2], fromTool[2];
    ASSERT_EQ(::pipe2(toTool, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromTool, O_CLOEXEC), 0);
    const int pipeBytes = ::fcntl(fromTool[1], F_SETPIPE_SZ, 16384);
    ASSERT_GT(pipeBytes, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toTool[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromTool[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const QByteArray path = QFile::encodeName(file);
    char* argv[] = {const_cast<char*>(kTool.constData()), const_cast<char*>("send"),
                    const_cast<char*>(path.constData()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, kTool.constData(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toTool[0]);
    ::close(fromTool[1]);

    // A receive buffer of 64 KB: the sender sends that much before it waits for an answer,
    // far more than the pipe takes, so once data flows the tool holds some that cannot go.
    HeaderBytes caps{};
    caps[0] = caps[1] = 0xFF;
    caps[kZF0] = kCanFdx | kCanOvio | kCanFc32;
    const QByteArray start = Hex(ZRINIT, caps) + Hex(ZRPOS, PositionBytes(0));
    ASSERT_EQ(::write(toTool[1], start.constData(), size_t(start.size())), start.size());
    int queued = 0;
    for (int i = 0; i < 2000 && queued < pipeBytes / 2; ++i) {
        QThread::msleep(5);
        ASSERT_EQ(::ioctl(fromTool[0], FIONREAD, &queued), 0);
    }
    ASSERT_GE(queued, pipeBytes / 2);
    const QByteArray cancel(8, '\x18');
    QElapsedTimer sinceCancel;
    sinceCancel.start();
    ASSERT_EQ(::write(toTool[1], cancel.constData(), size_t(cancel.size())), cancel.size());

    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && sinceCancel.elapsed() < 40000)
        QThread::msleep(20);
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_EQ(done, pid) << "the tool did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_LT(sinceCancel.elapsed(), 15000);
    ::close(toTool[1]);
    ::close(fromTool[0]);
}

}  // namespace
