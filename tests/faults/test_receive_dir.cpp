// The receive directory fails under the receiver: full, not writable, or in the way of a file.
// The call must end interrupted on both sides with nothing half written left, and each side
// says why. A directory that is merely gone is made again.
#include <sys/mount.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "fault_kit.h"

namespace wp::testing {
namespace {

// A small file system mounted over the receive directory; root only.
class MountedReceiveDir : public ::testing::Test {
  protected:
    void mount(const char* options) {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; skipped";
        dir_ = call.receiver().receiveDir();
        QDir().mkpath(dir_);
        if (::mount("tmpfs", QFile::encodeName(dir_).constData(), "tmpfs", 0, options) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); skipped";
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount2(QFile::encodeName(dir_).constData(), MNT_DETACH);
    }

    Call call{{{QStringLiteral("SMALL.BIN"), RandomBytes(100 * 1024, 11)},
               {QStringLiteral("LARGE.BIN"), RandomBytes(3 * 1024 * 1024, 12)}}};

  private:
    QString dir_;
    bool mounted_ = false;
};

// The first file fits, the second does not: the first stays whole, the second leaves nothing.
TEST_F(MountedReceiveDir, FullDirectoryStopsTheCallWithoutAPartialFile) {
    mount("size=1m");
    ASSERT_TRUE(call.answer());
    call.dial();
    call.finish();
    call.expectNothingLost("directory full");
    EXPECT_EQ(call.recvCode(), 1);
    EXPECT_EQ(call.sendCode(), 1);
    EXPECT_TRUE(call.receiver().output().contains(
        QStringLiteral("受信失敗:-1\n理由:ディスクの空きがありません")))
        << call.receiver().output().toStdString();
    EXPECT_TRUE(call.sender().output().contains(
        QStringLiteral("送信失敗:-1\n理由:相手側でファイルが保存できませんでした")))
        << call.sender().output().toStdString();
    EXPECT_EQ(Entries(call.receiver().receiveDir()), QStringList{QStringLiteral("SMALL.BIN")});
}

// Root writes through permission bits, so a read-only mount stands for a directory that is not
// writable.
TEST_F(MountedReceiveDir, ReadOnlyDirectoryRefusesTheFirstFile) {
    mount("size=1m");
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(call.receiver().receiveDir()).constData(), "tmpfs",
                      MS_REMOUNT | MS_RDONLY, "size=1m"),
              0)
        << std::strerror(errno);
    ASSERT_TRUE(call.answer());
    call.dial();
    call.finish();
    call.expectNothingLost("read-only directory");
    EXPECT_EQ(call.recvCode(), 1);
    EXPECT_EQ(call.sendCode(), 1);
    EXPECT_TRUE(call.receiver().output().contains(QStringLiteral("受信不可")) ||
                call.receiver().output().contains(QStringLiteral("受信失敗:")))
        << call.receiver().output().toStdString();
    EXPECT_TRUE(Entries(call.receiver().receiveDir()).isEmpty());
}

TEST(ReceiveDir, NotWritableForAnOrdinaryUser) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes through permission bits; the read-only mount covers it";
    Call call({{QStringLiteral("A.BIN"), RandomBytes(5000, 13)}});
    QDir().mkpath(call.receiver().receiveDir());
    QFile::setPermissions(call.receiver().receiveDir(), QFile::ReadOwner | QFile::ExeOwner);
    ASSERT_TRUE(call.answer());
    call.dial();
    call.finish();
    QFile::setPermissions(call.receiver().receiveDir(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    call.expectNothingLost("not writable");
    EXPECT_EQ(call.recvCode(), 1);
    EXPECT_TRUE(Entries(call.receiver().receiveDir()).isEmpty());
}

// The receive directory was removed after the settings named it: the receive makes it again,
// with its parents, and the file arrives.
TEST(ReceiveDir, RemovedWhileWaitingForTheCallIsMadeAgain) {
    Call call({{QStringLiteral("A.BIN"), RandomBytes(5000, 14)}});
    ASSERT_TRUE(call.answer());
    ASSERT_TRUE(QDir(call.receiver().receiveDir()).removeRecursively());
    call.dial();
    call.finish();
    EXPECT_TRUE(call.complete()) << call.receiver().output().toStdString()
                                 << call.sender().output().toStdString();
    EXPECT_EQ(ReadFile(call.receiver().receiveDir() + QStringLiteral("A.BIN")),
              call.files()[0].data);
    EXPECT_EQ(Entries(call.receiver().receiveDir()), QStringList{QStringLiteral("A.BIN")});
}

// Only a directory that cannot be made refuses the file, and the receiver says why.
TEST(ReceiveDir, ThatCannotBeMadeRefusesTheFileAndSaysWhy) {
    Call call({{QStringLiteral("A.BIN"), RandomBytes(5000, 16)}});
    ASSERT_TRUE(call.answer());
    const QString dir = call.receiver().receiveDir();
    ASSERT_TRUE(QDir(dir).removeRecursively());
    WriteFile(dir.chopped(1), "a file where the directory was");
    call.dial();
    call.finish();
    EXPECT_EQ(call.recvCode(), 1) << call.receiver().output().toStdString();
    EXPECT_EQ(call.sendCode(), 1) << call.sender().output().toStdString();
    EXPECT_TRUE(call.receiver().output().contains(
        QStringLiteral("受信不可\n理由:受信ディレクトリが作成できません (") + dir))
        << call.receiver().output().toStdString();
    EXPECT_TRUE(call.receiver().output().contains(kReceiveInterrupted));
    EXPECT_TRUE(call.sender().output().contains(kSendInterrupted));
    EXPECT_EQ(ReadFile(dir.chopped(1)), QByteArray("a file where the directory was"));
}

// A file that vanished after it was listed is refused at its turn, and the sender says why.
TEST(VanishedFile, ASourceFileRemovedBeforeItsTurnIsRefusedNotACrash) {
    Call call({{QStringLiteral("A.BIN"), RandomBytes(5000, 15)}});
    ASSERT_TRUE(call.answer());
    // The receiver is held stopped while the file goes: the sender has listed the file once it
    // dials, and cannot reach the file's turn before the receiver answers.
    Signal(call.receiver(), SIGSTOP);
    ASSERT_TRUE(call.dial());
    const bool dialled = call.sender().waitForOutput(QStringLiteral("受信側へダイヤルしています"));
    const bool removed = QFile::remove(call.sourcePath(QStringLiteral("A.BIN")));
    Signal(call.receiver(), SIGCONT);
    ASSERT_TRUE(dialled) << call.sender().output().toStdString();
    ASSERT_TRUE(removed);
    call.finish();
    EXPECT_EQ(call.sendCode(), 1) << call.sender().output().toStdString();
    EXPECT_TRUE(
        call.sender().output().contains(QStringLiteral("送信不可\n理由:ファイルが開けません")))
        << call.sender().output().toStdString();
    EXPECT_EQ(call.recvCode(), 1) << call.receiver().output().toStdString();
    EXPECT_TRUE(Entries(call.receiver().receiveDir()).isEmpty());
}

}  // namespace
}  // namespace wp::testing
