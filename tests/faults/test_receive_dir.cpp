// The receive directory fails under the receiver: full, not writable, or gone while it waits
// for a call. The call must end interrupted on both sides with nothing half written left.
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
    EXPECT_TRUE(call.receiver().output().contains(QStringLiteral("受信失敗:")))
        << call.receiver().output().toStdString();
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

// FAULT (open): the receiving copy crashes here (SIGSEGV, exit -1 below). ReceiveFiles starts
// the file with SerialComm::SetRecvFilePath(path) and no error text, and
// zmodem::FileTransfer::Receive writes its refusal to that null pointer when the directory is
// missing. This case stays failing until that is fixed.
TEST(ReceiveDir, RemovedWhileWaitingForTheCall) {
    Call call({{QStringLiteral("A.BIN"), RandomBytes(5000, 14)}});
    ASSERT_TRUE(call.answer());
    ASSERT_TRUE(QDir(call.receiver().receiveDir()).removeRecursively());
    call.dial();
    call.finish();
    EXPECT_EQ(call.recvCode(), 1) << call.receiver().output().toStdString();
    EXPECT_EQ(call.sendCode(), 1) << call.sender().output().toStdString();
    EXPECT_TRUE(call.receiver().output().contains(QStringLiteral("受信不可")))
        << call.receiver().output().toStdString();
    EXPECT_TRUE(call.receiver().output().contains(kReceiveInterrupted));
    EXPECT_TRUE(call.sender().output().contains(kSendInterrupted));
    // Nothing was made in its place, and nothing beside it.
    EXPECT_FALSE(QFileInfo::exists(call.receiver().receiveDir()));
    EXPECT_EQ(Entries(call.receiver().dir()),
              (QStringList{QStringLiteral("MODEM.DAT"), QStringLiteral("WIREPOST.INI")}));
}

// FAULT (open): the same null error text on the sending side: SendFiles starts a file with
// SerialComm::SetSendFilePath(path), and a file that vanished after it was listed makes
// zmodem::FileTransfer::Send write its refusal through that null pointer.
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
    EXPECT_TRUE(call.sender().output().contains(QStringLiteral("送信不可")))
        << call.sender().output().toStdString();
    EXPECT_EQ(call.recvCode(), 1) << call.receiver().output().toStdString();
    EXPECT_TRUE(Entries(call.receiver().receiveDir()).isEmpty());
}

}  // namespace
}  // namespace wp::testing
