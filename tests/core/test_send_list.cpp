// The send list model: entry texts, kilobyte sizes, duplicates by text, the total and its label,
// and the paths it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <limits>

#include "core/cp932.h"
#include "core/send_list.h"

using namespace wp;

namespace {

// Drives a SendList with real files, because AddSendFile takes the size from the disk. An accepted
// file gets an entry with its path, its size in kilobytes and a display text made of the size
// column and the upper-cased path. Adding and removing change the total and may change the column
// width, which alters the texts of entries already listed. A fresh list and directory serve each
// test, so counts and totals start from zero.
class SendListTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // A file of `length` bytes (sparse, so large sizes cost nothing).
    QString MakeFile(const QString& name, qint64 length) {
        QString path = dir_.filePath(name);
        // Opening for writing empties an existing file, so a second call with the same name gives
        // that file a new length.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(length));
        return path;
    }
    // The path must have a code page 932 form, since the optional is used unchecked; that includes
    // the path of the temporary directory.
    static QByteArray Upper(const QString& path) { return ToCp932(path.toUpper())->data(); }
    static QString Label(const char* utf8) { return QString::fromUtf8(utf8); }

    QTemporaryDir dir_;
    SendList list_;
};

}  // namespace

TEST_F(SendListTest, KilobytesAndEntryTexts) {
    struct Case {
        qint64 length;
        Long kb;
        const char* column;  // the size column and "KB "
    };
    // Sizes round up to whole kilobytes: 1 byte counts as 1 and 1025 bytes as 2, while an empty
    // file stays at 0. The largest length would be about 2 to the 53rd kilobytes, too many for a
    // Long, so it is capped at 2,147,483,647.
    const Case cases[] = {
        {0, 0, "    0KB "},
        {1, 1, "    1KB "},
        {1024, 1, "    1KB "},
        {1025, 2, "    2KB "},
        {1234 * 1024, 1234, "1,234KB "},
        {9999 * 1024, 9999, "9,999KB "},
        // Five characters at least; a larger size takes what it needs and is never cut.
        {10000 * 1024, 10000, "10,000KB "},
        {12345 * 1024, 12345, "12,345KB "},
        {123456 * 1024, 123456, "123,456KB "},
        {std::numeric_limits<qint64>::max(), std::numeric_limits<Long>::max(), "2,147,483,647KB "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(SendList::KilobytesOf(c.length), c.kb);
        EXPECT_EQ(SendList::EntryText("/a", c.kb), QByteArray(c.column) + "/A");
    }
    // Only single-byte letters are upper-cased: 蛎 (8A 61) keeps its second byte.
    EXPECT_EQ(SendList::EntryText("/home/\x8a\x61/x.txt", 1),
              QByteArray("    1KB /HOME/\x8a\x61/X.TXT"));
}

TEST_F(SendListTest, AddListsSizesAndTotals) {
    EXPECT_EQ(list_.ShowListTotalText(), Label("（0ﾌｧｲﾙ　0KB）"));
    const QString empty = MakeFile("empty.txt", 0);
    const QString small = MakeFile(QString::fromUtf8("報告書.doc"), 1025);
    const QString big = MakeFile("big.bin", 1234 * 1024);

    ASSERT_EQ(list_.AddSendFile(empty), SendList::AddResult::Added);
    ASSERT_EQ(list_.AddSendFile(small), SendList::AddResult::Added);
    EXPECT_EQ(list_.ShowListTotalText(), Label("（2ﾌｧｲﾙ　2KB）"));
    ASSERT_EQ(list_.AddSendFile(big), SendList::AddResult::Added);
    // The total adds the rounded sizes: 0 + 2 + 1234.
    EXPECT_EQ(list_.totalKB(), 1236);
    EXPECT_EQ(list_.ShowListTotalText(), Label("（3ﾌｧｲﾙ　1,236KB）"));

    const auto& entries = list_.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, "    0KB " + Upper(empty));
    EXPECT_EQ(entries[1].text, "    2KB " + Upper(small));
    EXPECT_EQ(entries[2].text, "1,234KB " + Upper(big));
    EXPECT_EQ(entries[1].path, small);
    EXPECT_EQ(entries[2].kb, 1234);

    list_.RemoveSendFile(2);
    EXPECT_EQ(list_.totalKB(), 2);
    // Indexes outside the list, past the end or negative, are ignored and leave count and total
    // alone.
    list_.RemoveSendFile(5);
    list_.RemoveSendFile(-1);
    EXPECT_EQ(list_.count(), 2);
    list_.RemoveSendFile(0);
    // Entries behind a removed one move down, so the file that was at index 1 is now at 0.
    EXPECT_EQ(list_.entries()[0].path, small);
    list_.RemoveSendFile(0);
    EXPECT_EQ(list_.ShowListTotalText(), Label("（0ﾌｧｲﾙ　0KB）"));
}

TEST_F(SendListTest, ALargeSizeWidensTheColumnOfEveryEntry) {
    const QString small = MakeFile("small.txt", 1025);
    const QString big = MakeFile("big.bin", qint64(12345) * 1024);
    const QString huge = MakeFile("huge.bin", qint64(1234567) * 1024);
    ASSERT_EQ(list_.AddSendFile(small), SendList::AddResult::Added);
    // The width is that of the longest size text with its commas, and at least 5: "2" gives 5,
    // "12,345" gives 6 and "1,234,567" gives 9.
    EXPECT_EQ(list_.sizeColumn(), 5);
    ASSERT_EQ(list_.AddSendFile(big), SendList::AddResult::Added);
    EXPECT_EQ(list_.sizeColumn(), 6);
    // This entry was added while the column was 5 wide; its text has to be made again when a later
    // file widens it.
    EXPECT_EQ(list_.entries()[0].text, "     2KB " + Upper(small));
    EXPECT_EQ(list_.entries()[1].text, "12,345KB " + Upper(big));
    ASSERT_EQ(list_.AddSendFile(huge), SendList::AddResult::Added);
    EXPECT_EQ(list_.entries()[0].text, "        2KB " + Upper(small));
    EXPECT_EQ(list_.entries()[1].text, "   12,345KB " + Upper(big));
    EXPECT_EQ(list_.entries()[2].text, "1,234,567KB " + Upper(huge));
    // The path read for sending is the one chosen, wherever the column puts its text.
    EXPECT_EQ(list_.entries()[2].path, huge);
    // Removing from the back keeps index 1 on the 12,345 KB file. The column must shrink again
    // once the wide sizes are gone.
    list_.RemoveSendFile(2);
    list_.RemoveSendFile(1);
    EXPECT_EQ(list_.sizeColumn(), 5);
    EXPECT_EQ(list_.entries()[0].text, "    2KB " + Upper(small));
    EXPECT_EQ(list_.totalKB(), 2);
}

TEST_F(SendListTest, FilesThatDifferOnlyInCaseAreTwoFiles) {
    // This needs a file system that tells case apart; elsewhere both names would open one file.
    const QString lower = MakeFile("case.txt", 100);
    const QString upper = MakeFile("CASE.TXT", 100);
    ASSERT_EQ(list_.AddSendFile(lower), SendList::AddResult::Added);
    ASSERT_EQ(list_.AddSendFile(upper), SendList::AddResult::Added);
    ASSERT_EQ(list_.count(), 2);
    // Both show the upper-case form; each keeps its own path.
    EXPECT_EQ(list_.entries()[0].text, list_.entries()[1].text);
    EXPECT_EQ(list_.entries()[0].path, lower);
    EXPECT_EQ(list_.entries()[1].path, upper);
    // The same file named another way is still the same file.
    EXPECT_EQ(list_.AddSendFile(dir_.path() + "/./case.txt"), SendList::AddResult::Duplicate);
    // Two files of 100 bytes count 1 KB each; the refused duplicate adds nothing.
    EXPECT_EQ(list_.totalKB(), 2);
}

TEST_F(SendListTest, DuplicatesAreByPathAndSize) {
    const QString path = MakeFile("a.txt", 100);
    ASSERT_EQ(list_.AddSendFile(path), SendList::AddResult::Added);
    EXPECT_EQ(list_.AddSendFile(path), SendList::AddResult::Duplicate);
    EXPECT_EQ(list_.count(), 1);
    // Grown past a kilobyte boundary, the same file has another text and is listed again.
    MakeFile("a.txt", 5000);
    EXPECT_EQ(list_.AddSendFile(path), SendList::AddResult::Added);
    EXPECT_EQ(list_.count(), 2);
    // The earlier entry keeps the 1 KB it was added with, although the file now has 5000 bytes,
    // which round up to 5.
    EXPECT_EQ(list_.totalKB(), 1 + 5);
    list_.Clear();
    EXPECT_EQ(list_.count(), 0);
    EXPECT_EQ(list_.totalKB(), 0);
}

TEST_F(SendListTest, RefusesWhatCannotBeSent) {
    const QString fifo = dir_.filePath("pipe");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir_.path()).mkdir("sub"));
    const QString accented = MakeFile(QString::fromUtf8("café.txt"), 10);
    const QString emoji = MakeFile(QString::fromUtf8("写真😀.jpg"), 10);
    const QString yen = MakeFile(QString::fromUtf8("¥100.txt"), 10);
    const QString withCr = MakeFile(QStringLiteral("ab\rOFFLINE"), 10);
    const QString withTab = MakeFile(QStringLiteral("a\tb.txt"), 10);

    struct Case {
        QString path;
        SendList::AddResult expected;
    };
    // NotFound stands for more than a missing file: a directory, a pipe and an empty path give it
    // too. NotRepresentable is for files that exist but whose name has no exact code page 932 form
    // or holds a control character.
    const Case cases[] = {
        {dir_.filePath("missing.txt"), SendList::AddResult::NotFound},
        {dir_.filePath("sub"), SendList::AddResult::NotFound},
        {fifo, SendList::AddResult::NotFound},  // refused without blocking on open
        {QString(), SendList::AddResult::NotFound},
        {accented, SendList::AddResult::NotRepresentable},
        {emoji, SendList::AddResult::NotRepresentable},
        {yen, SendList::AddResult::NotRepresentable},
        {withCr, SendList::AddResult::NotRepresentable},  // would end the "File:" line early
        {withTab, SendList::AddResult::NotRepresentable},
    };
    // The list is not cleared between cases, so the count of 0 at the end covers every refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(list_.AddSendFile(c.path), c.expected);
    }
    // Root can open a file whatever its permission bits say, so this case makes sense for other
    // users alone.
    if (geteuid() != 0) {
        const QString locked = MakeFile("locked.txt", 10);
        ASSERT_EQ(chmod(QFile::encodeName(locked).constData(), 0), 0);
        EXPECT_EQ(list_.AddSendFile(locked), SendList::AddResult::NotFound);
    }
    EXPECT_EQ(list_.count(), 0);
    EXPECT_EQ(list_.ShowListTotalText(), Label("（0ﾌｧｲﾙ　0KB）"));
}

TEST_F(SendListTest, TotalBeyondLongGivesBackExactlyOnRemove) {
    // Two files of 1.5 TB (sparse): their sum does not fit a 32-bit kilobyte count.
    const qint64 length = qint64(3) << 39;
    QFile probe(dir_.filePath("huge1"));
    if (!probe.open(QIODevice::WriteOnly) || !probe.resize(length))
        GTEST_SKIP() << "file system refuses sparse files of 1.5 TB";
    probe.close();
    MakeFile("huge2", length);
    ASSERT_EQ(list_.AddSendFile(dir_.filePath("huge1")), SendList::AddResult::Added);
    ASSERT_EQ(list_.AddSendFile(dir_.filePath("huge2")), SendList::AddResult::Added);
    EXPECT_EQ(list_.totalKB(), std::numeric_limits<Long>::max());
    list_.RemoveSendFile(0);
    // The cap must apply to the reported total and not to the sum behind it: taking one file off
    // the capped value would leave 536,870,911.
    EXPECT_EQ(list_.totalKB(), length / 1024);
}
