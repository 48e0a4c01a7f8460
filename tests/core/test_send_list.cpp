// The send list model: entry texts, kilobyte sizes, duplicates by text, the total and its label,
// and the paths it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <limits>
#include <vector>

#include "core/cp932.h"
#include "core/send_list.h"

using namespace wp;

namespace {

// Gives each test its own temporary directory and an empty list, so the counts, totals and indexes
// a test checks come from its own calls alone. Files made here go when dir_ is destroyed.
class SendListTest : public testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so no test makes files without a
    // directory to hold them.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // A file of `length` bytes (sparse, so large sizes cost nothing).
    QString MakeFile(const QString& name, qint64 length) {
        // Opening for writing truncates, so a second call with the same name gives the same file a
        // new length; the duplicate test relies on that.
        QString path = dir_.filePath(name);
        QFile file(path);
        // ASSERT_TRUE would not compile in a function that returns a value, so a failure is
        // recorded and the path is still returned.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(length));
        return path;
    }
    // The path must have a code page 932 form, as the optional is read unchecked. toUpper also
    // changes letters outside ASCII, such as full-width ones, which the list leaves alone, so
    // names passed here must not contain any in lower case.
    static QByteArray Upper(const QString& path) { return ToCp932(path.toUpper())->data(); }
    static QString Label(const char* utf8) { return QString::fromUtf8(utf8); }

    QTemporaryDir dir_;
    SendList list_;
};

}  // namespace

// Sizes round up to whole kilobytes: 1024 bytes are 1 KB and 1025 are 2, while an empty file stays
// at 0. A count too large for a Long stops at its maximum instead of wrapping.
TEST_F(SendListTest, KilobytesAndEntryTexts) {
    struct Case {
        qint64 length;
        Long kb;
        const char* column;  // the size column and "KB "
    };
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
        // The column is right-aligned and its comma counts as a character: "1,234" fills the five
        // exactly, while 1 gets four blanks before it.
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
    // The empty file counts as a file but adds no kilobytes, and 1025 bytes add 2.
    EXPECT_EQ(list_.ShowListTotalText(), Label("（2ﾌｧｲﾙ　2KB）"));
    ASSERT_EQ(list_.AddSendFile(big), SendList::AddResult::Added);
    // The sum of the rounded sizes: 0 + 2 + 1234.
    EXPECT_EQ(list_.totalKB(), 1236);
    EXPECT_EQ(list_.ShowListTotalText(), Label("（3ﾌｧｲﾙ　1,236KB）"));

    const auto& entries = list_.entries();
    // Fatal, because the lines below index up to 2 and would read past the end of a shorter list.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, "    0KB " + Upper(empty));
    EXPECT_EQ(entries[1].text, "    2KB " + Upper(small));
    EXPECT_EQ(entries[2].text, "1,234KB " + Upper(big));
    EXPECT_EQ(entries[1].path, small);
    EXPECT_EQ(entries[2].kb, 1234);

    list_.RemoveSendFile(2);
    EXPECT_EQ(list_.totalKB(), 2);
    // With two entries left, 5 and -1 are both out of range; such an index is ignored and leaves
    // the list as it was.
    list_.RemoveSendFile(5);
    list_.RemoveSendFile(-1);
    EXPECT_EQ(list_.count(), 2);
    list_.RemoveSendFile(0);
    // Removing the first entry moves the next one down to index 0.
    EXPECT_EQ(list_.entries()[0].path, small);
    list_.RemoveSendFile(0);
    EXPECT_EQ(list_.ShowListTotalText(), Label("（0ﾌｧｲﾙ　0KB）"));
}

// The column is as wide as the longest size in the list, commas included, and never below five:
// "12,345" makes it 6 and "1,234,567" makes it 9. Adding or removing an entry can therefore change
// the texts of the others.
TEST_F(SendListTest, ALargeSizeWidensTheColumnOfEveryEntry) {
    const QString small = MakeFile("small.txt", 1025);
    const QString big = MakeFile("big.bin", qint64(12345) * 1024);
    const QString huge = MakeFile("huge.bin", qint64(1234567) * 1024);
    ASSERT_EQ(list_.AddSendFile(small), SendList::AddResult::Added);
    EXPECT_EQ(list_.sizeColumn(), 5);
    ASSERT_EQ(list_.AddSendFile(big), SendList::AddResult::Added);
    EXPECT_EQ(list_.sizeColumn(), 6);
    EXPECT_EQ(list_.entries()[0].text, "     2KB " + Upper(small));
    EXPECT_EQ(list_.entries()[1].text, "12,345KB " + Upper(big));
    ASSERT_EQ(list_.AddSendFile(huge), SendList::AddResult::Added);
    EXPECT_EQ(list_.entries()[0].text, "        2KB " + Upper(small));
    EXPECT_EQ(list_.entries()[1].text, "   12,345KB " + Upper(big));
    EXPECT_EQ(list_.entries()[2].text, "1,234,567KB " + Upper(huge));
    // The path read for sending is the one chosen, wherever the column puts its text.
    EXPECT_EQ(list_.entries()[2].path, huge);
    // Removed from the end, so that index 1 still means big.big.bin after the first call.
    list_.RemoveSendFile(2);
    list_.RemoveSendFile(1);
    EXPECT_EQ(list_.sizeColumn(), 5);
    EXPECT_EQ(list_.entries()[0].text, "    2KB " + Upper(small));
    EXPECT_EQ(list_.totalKB(), 2);
}

// Needs a case-sensitive file system; on another, the second MakeFile would reopen the first file
// and the list would hold one entry.
TEST_F(SendListTest, FilesThatDifferOnlyInCaseAreTwoFiles) {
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
    // Two files of 100 bytes at 1 KB each; the refused duplicate adds nothing.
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
    // The earlier entry keeps the size it was added with, 1 KB for 100 bytes, and the new one adds
    // 5 KB for 5000 bytes.
    EXPECT_EQ(list_.totalKB(), 1 + 5);
    list_.Clear();
    EXPECT_EQ(list_.count(), 0);
    EXPECT_EQ(list_.totalKB(), 0);
}

TEST_F(SendListTest, RefusesWhatCannotBeSentAndSaysWhy) {
    const QString fifo = dir_.filePath("pipe");
    // Mode 0600 lets the owner read the pipe, so it is refused for its kind and not for its
    // permissions.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir_.path()).mkdir("sub"));
    const QString withCr = MakeFile(QStringLiteral("ab\rOFFLINE"), 10);
    const QString withTab = MakeFile(QStringLiteral("a\tb.txt"), 10);
    QFile huge(dir_.filePath("huge.iso"));
    // One byte over the limit is the smallest size refused. A file system that cannot hold such a
    // file leaves this false, and the case is then left out.
    const bool sparse = huge.open(QIODevice::WriteOnly) && huge.resize(SendList::kLargestFile + 1);
    huge.close();

    struct Case {
        QString path;
        SendList::AddResult expected;
        const char* why;
    };
    std::vector<Case> cases = {
        {dir_.filePath("missing.txt"), SendList::AddResult::NotFound, "そのファイルはありません"},
        {dir_.filePath("sub/x/missing.txt"), SendList::AddResult::NotFound,
         "そのファイルはありません"},
        {dir_.filePath("sub"), SendList::AddResult::NotAFile,
         "ディレクトリです (送れるのはファイルだけです)"},
        // Refused without blocking on open.
        {fifo, SendList::AddResult::NotAFile, "通常のファイルではありません"},
        {QString(), SendList::AddResult::NotFound, "そのファイルはありません"},
        // Either would end the "File:" line early.
        {withCr, SendList::AddResult::NotRepresentable, "ファイル名に制御文字があります"},
        {withTab, SendList::AddResult::NotRepresentable, "ファイル名に制御文字があります"},
    };
    if (sparse)
        cases.push_back(
            {huge.fileName(), SendList::AddResult::TooLarge, "4 GiB 以上のファイルは送れません"});
    // Root can read a file whatever its mode, so the unreadable case would not hold there.
    if (geteuid() != 0) {
        const QString locked = MakeFile("locked.txt", 10);
        EXPECT_EQ(chmod(QFile::encodeName(locked).constData(), 0), 0);
        cases.push_back(
            {locked, SendList::AddResult::Unreadable, "読めません: 読む権限がありません"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString why;
        EXPECT_EQ(list_.AddSendFile(c.path, &why), c.expected);
        EXPECT_EQ(why, QString::fromUtf8(c.why));
    }
    // No refusal may leave an entry or a size behind.
    EXPECT_EQ(list_.count(), 0);
    EXPECT_EQ(list_.ShowListTotalText(), Label("（0ﾌｧｲﾙ　0KB）"));
}

// A name is sent with each character code page 932 lacks replaced, and says which; the
// directory is never sent, so it may hold any character.
TEST_F(SendListTest, NamesCodePage932LacksAreSentReplaced) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QString::fromUtf8("josé")));
    const struct {
        const char* file;
        const char* sent;
        const char* lacking;
    } cases[] = {
        {"報告書_2026年.txt", "報告書_2026年.txt", ""},
        {"résumé.txt", "r_sum_.txt", "é"},
        {"photo😀😀.jpg", "photo__.jpg", "😀"},
        {"¥100.txt", "_100.txt", "¥"},  // a backslash would split the name
        {"josé/plain.txt", "plain.txt", ""},
    };
    // The lacking characters are named once however often they occur: "résumé" has two é replaced
    // but lists one. An emoji takes two UTF-16 units yet becomes a single "_".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(list_.AddSendFile(MakeFile(QString::fromUtf8(c.file), 10)),
                  SendList::AddResult::Added);
        const SendEntry& entry = list_.entries().back();
        EXPECT_EQ(FromCp932(entry.name), QString::fromUtf8(c.sent));
        EXPECT_EQ(entry.lacking, QString::fromUtf8(c.lacking));
        // The path keeps its own characters, since it has to open the file on the disk; only the
        // name sent is changed.
        EXPECT_EQ(entry.path, dir_.filePath(QString::fromUtf8(c.file)));
    }
    EXPECT_EQ(SendList::ReplacedNameNotice(list_.entries()[1]),
              Label("ファイル名の「é」はシフトJISにない文字のため「_」に置き換えて送ります: "
                    "r_sum_.txt"));
}

TEST_F(SendListTest, TotalBeyondLongGivesBackExactlyOnRemove) {
    // Files of just under 4 GiB (sparse): 513 of them do not fit a 32-bit kilobyte count.
    const qint64 length = SendList::kLargestFile;
    // The division gives how many such files still fit in a Long, and one more takes the sum past
    // it.
    const int files = int(std::numeric_limits<Long>::max() / SendList::KilobytesOf(length)) + 1;
    // The probe doubles as the first file of the set, which is why the loop that makes the rest
    // starts at 1.
    QFile probe(dir_.filePath("huge0"));
    if (!probe.open(QIODevice::WriteOnly) || !probe.resize(length))
        GTEST_SKIP() << "file system refuses sparse files of 4 GiB";
    probe.close();
    for (int i = 1; i < files; ++i) MakeFile(QStringLiteral("huge%1").arg(i), length);
    for (int i = 0; i < files; ++i)
        ASSERT_EQ(list_.AddSendFile(dir_.filePath(QStringLiteral("huge%1").arg(i))),
                  SendList::AddResult::Added);
    EXPECT_EQ(list_.totalKB(), std::numeric_limits<Long>::max());
    list_.RemoveSendFile(0);
    // The list must remember the true sum and clamp only what it reports. With a limit of 10 and
    // files of 4, three files report 10; removing one must give 8, where subtracting from the
    // clamped total would give 6.
    EXPECT_EQ(list_.totalKB(), qint64(files - 1) * SendList::KilobytesOf(length));
}
