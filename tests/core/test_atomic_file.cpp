// Whole-file replacement: a write that fails part way, or cannot start, leaves the old file
// exactly as it was and no temporary file behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/atomic_file.h"

using namespace wp;

namespace {

// Runs WriteFileAtomically inside a temporary directory of its own and checks two things after a
// call: the bytes of the target, and the names in the directory, where a leftover temporary file
// would show as an extra name. Failures are provoked with SetAtomicWriteFaultAfter, whose setting
// lives outside the fixture, so TearDown puts it back to -1 and no fault point reaches the next
// test.
class AtomicFile : public testing::Test {
  protected:
    void TearDown() override { SetAtomicWriteFaultAfter(-1); }

    QString PathOf(const QString& name) const { return dir_.filePath(name); }
    QByteArray Contents(const QString& name) const {
        // The marker keeps a file that cannot be opened apart from an empty one, which the tests
        // expect as QByteArray().
        QFile file(PathOf(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Hidden files are listed too, or a leftover whose name starts with a dot would go unnoticed.
    QStringList Names() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir_;
};

}  // namespace

TEST_F(AtomicFile, CreatesAndReplaces) {
    QString error;
    ASSERT_TRUE(WriteFileAtomically(PathOf("A.DAT"), "first\r\n", &error)) << error.toStdString();
    EXPECT_EQ(Contents("A.DAT"), QByteArray("first\r\n"));
    ASSERT_TRUE(WriteFileAtomically(PathOf("A.DAT"), "2", &error));
    EXPECT_EQ(Contents("A.DAT"), QByteArray("2"));
    ASSERT_TRUE(WriteFileAtomically(PathOf("A.DAT"), QByteArray(), &error));
    EXPECT_EQ(Contents("A.DAT"), QByteArray());
    EXPECT_EQ(Names(), QStringList{"A.DAT"});
}

TEST_F(AtomicFile, FailureHalfWayKeepsOldFile) {
    const QByteArray old = "old line 1\r\nold line 2\r\n";
    ASSERT_TRUE(WriteFileAtomically(PathOf("A.DAT"), old, nullptr));
    // Old and new content are 24 bytes each, so the last point, 23, fails with a single byte still
    // to write.
    for (qint64 after : {0, 1, 10, 23}) {
        SCOPED_TRACE(after);
        SetAtomicWriteFaultAfter(after);
        QString error;
        EXPECT_FALSE(WriteFileAtomically(PathOf("A.DAT"), "a new and longer content", &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(Contents("A.DAT"), old);
        EXPECT_EQ(Names(), QStringList{"A.DAT"});
    }
    // A failing first write creates nothing.
    SetAtomicWriteFaultAfter(0);
    // A null error pointer is accepted on failure as well as on success.
    EXPECT_FALSE(WriteFileAtomically(PathOf("B.DAT"), "content", nullptr));
    EXPECT_EQ(Names(), QStringList{"A.DAT"});
    // A fault point past the end of the content is never reached.
    SetAtomicWriteFaultAfter(100);
    EXPECT_TRUE(WriteFileAtomically(PathOf("A.DAT"), "short", nullptr));
    EXPECT_EQ(Contents("A.DAT"), QByteArray("short"));
}

TEST_F(AtomicFile, RefusesPathsItCannotReplace) {
    QString error;
    EXPECT_FALSE(WriteFileAtomically(PathOf("no such dir/A.DAT"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(QDir(dir_.path()).mkdir("SUB"));
    // An existing directory under the target's name must be refused and left standing.
    EXPECT_FALSE(WriteFileAtomically(PathOf("SUB"), "x", &error));
    EXPECT_TRUE(QFileInfo(PathOf("SUB")).isDir());
}
