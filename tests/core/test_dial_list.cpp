// DIAL.DAT entries and the file: the name field is exactly 16 bytes of valid code page 932
// whatever the name, and the number always starts at byte 18.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/atomic_file.h"
#include "core/cp932.h"
#include "core/dial_list.h"
#include "core/globals.h"
#include "core/text.h"

using namespace wp;

namespace {

// Checks DIAL.DAT on two levels. The DialEntry tests work on byte strings alone: BuildDialEntry
// pads or cuts a name into its field and appends the number, and DialEntryName and DialEntryNumber
// take the two back out. The DialFile tests send lists of such entries through WriteDialList and
// ReadDialList, in a temporary directory that SetUp makes the program directory through the global
// progDir. Expected texts are written in UTF-8 and turned into code page 932 here, so lengths
// count bytes of that encoding: J("山田") is 4.
QByteArray J(const char* utf8) {
    return Sjis(QString::fromUtf8(utf8));
}
// The full-width blank takes two bytes, so eight of them fill the 16-byte name field.
const QByteArray kFullBlank = "\x81\x40";
QByteArray FullBlanks(int n) {
    return kFullBlank.repeated(n);
}

}  // namespace

TEST(DialEntry, BuildAndSplit) {
    struct Case {
        const char* what;
        QByteArray name;
        QByteArray number;
        QByteArray field;  // the expected bytes 1 to 16
        QByteArray nameBack;
        QByteArray numberBack;
    };
    // The fill is made of two-byte blanks, and a single space closes an odd gap: "abc" is 3 bytes,
    // six blanks bring it to 15, and a space makes 16. A name is cut at a character boundary: "a"
    // and eight kanji or kana would be 17 bytes, so the eighth goes, leaving 15 and a space. A
    // lone lead byte at the end of a name is dropped before the fill is added.
    const Case cases[] = {
        {"short name", J("山田"), "03-1234-5678", J("山田") + FullBlanks(6), J("山田"),
         "03-1234-5678"},
        {"8 full-width characters fill the field", J("あいうえおかきく"), "1",
         J("あいうえおかきく"), J("あいうえおかきく"), "1"},
        {"longer than 16 bytes is cut", J("あいうえおかきくけこ"), "2", J("あいうえおかきく"),
         J("あいうえおかきく"), "2"},
        {"ASCII longer than 16 bytes", "ABCDEFGHIJKLMNOPQR", "3", "ABCDEFGHIJKLMNOP",
         "ABCDEFGHIJKLMNOP", "3"},
        {"odd length cuts the fill", "abc", "4", "abc" + FullBlanks(6) + " ", "abc", "4"},
        {"cut inside a character", "a" + J("あいうえおかきく"), "5",
         "a" + J("あいうえおかき") + " ", "a" + J("あいうえおかき"), "5"},
        {"half-width katakana", J("ｱｲｳ"), "6", J("ｱｲｳ") + FullBlanks(6) + " ", J("ｱｲｳ"), "6"},
        {"empty name", "", "7", FullBlanks(8), "", "7"},
        {"blanks around name and number", J("　 田中 "), "  03 1234  ",
         J("　 田中 ") + FullBlanks(4), J("田中"), "03 1234"},
        {"empty number", J("佐藤"), "", J("佐藤") + FullBlanks(6), J("佐藤"), ""},
        {"name ending in half a character", "ab\x82", "8", "ab" + FullBlanks(7), "ab", "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray entry = BuildDialEntry(c.name, c.number);
        // 17 is the name field plus one separating space; the number follows uncut and untrimmed,
        // however long it is.
        ASSERT_EQ(entry.size(), 17 + c.number.size());
        EXPECT_EQ(entry.first(16), c.field);
        EXPECT_EQ(entry[16], ' ');
        EXPECT_EQ(entry.sliced(17), c.number);
        // Strict decoding fails on half a character, so this catches a cut or a fill that splits
        // one.
        EXPECT_TRUE(FromCp932Strict(entry).has_value());
        // Reading strips what building kept: half-width and full-width blanks around the name, and
        // blanks around the number. Blanks inside the number stay, as in "03 1234".
        EXPECT_EQ(DialEntryName(entry), c.nameBack);
        EXPECT_EQ(DialEntryNumber(entry), c.numberBack);
    }
}

TEST(DialEntry, ReadsEntriesOfOtherWriters) {
    struct Case {
        QByteArray entry;
        QByteArray name;
        QByteArray number;
    };
    // Entries that BuildDialEntry would not produce. In the first, "abc" and six blanks take 15
    // bytes, so byte 16 is a lead byte without its trail, which must not show up in the name.
    // Entries shorter than the field give an empty number, and so does the last one, whose 17th
    // byte, Q, falls on the separator and belongs to neither part.
    const Case cases[] = {
        // The first half of a full-width blank at byte 16.
        {"abc" + FullBlanks(6) + "\x81 0312", "abc", "0312"},
        // The first half of a kanji at byte 16.
        {"a" + J("あいうえおかき") + "\x8e 99", "a" + J("あいうえおかき"), "99"},
        {"short", "short", ""},
        {"", "", ""},
        {"ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOP", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        EXPECT_EQ(DialEntryName(c.entry), c.name);
        EXPECT_EQ(DialEntryNumber(c.entry), c.number);
    }
}

namespace {

class DialFile : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The trailing slash matters: the global holds a directory prefix to which file names are
        // appended.
        progDir = dir_.path().toLatin1() + "/";
    }
    void TearDown() override {
        SetAtomicWriteFaultAfter(-1);
        progDir.clear();
    }
    void Write(const QByteArray& content) {
        QFile file(DialFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The QFile closes at the end of this function, so the bytes are on disk before a test
        // reads the list.
        file.write(content);
    }
    QByteArray Contents() {
        QFile file(DialFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir_;
};

}  // namespace

TEST_F(DialFile, WriteThenRead) {
    // The third entry is not an empty line: with no name and no number it still has 17 bytes.
    const QList<QByteArray> entries = {BuildDialEntry(J("山田"), "03-1234-5678"),
                                       BuildDialEntry("abc", "0,123"), BuildDialEntry("", "")};
    QString error;
    ASSERT_TRUE(WriteDialList(entries, &error)) << error.toStdString();
    EXPECT_EQ(Contents(), entries[0] + "\r\n" + entries[1] + "\r\n" + entries[2] + "\r\n");
    // The old element shows that reading replaces the list and does not append to it.
    QList<QByteArray> read{"stale"};
    ASSERT_TRUE(ReadDialList(&read));
    EXPECT_EQ(read, entries);

    // A list of no entries is an empty file, read as an empty list.
    ASSERT_TRUE(WriteDialList({}, &error));
    EXPECT_EQ(Contents(), QByteArray());
    ASSERT_TRUE(ReadDialList(&read));
    EXPECT_TRUE(read.isEmpty());
}

TEST_F(DialFile, ReadsEveryLineAsItIs) {
    using L = QList<QByteArray>;
    struct Case {
        const char* what;
        QByteArray content;
        L expected;
    };
    // A line end closes a line and does not open another, so "one\r\n\r\ntwo\r\n" gives three
    // entries, not four. The tail of an overlong line is thrown away up to its line end; if it
    // were read on as a further entry, "b" would no longer be the third.
    const Case cases[] = {
        {"empty file", "", L{}},
        {"last line without a line end", "one\r\ntwo", L{"one", "two"}},
        {"empty lines kept in place", "one\r\n\r\ntwo\r\n", L{"one", "", "two"}},
        {"LF line ends", "one\ntwo\n", L{"one", "two"}},
        {"overlong line cut", "a\r\n" + QByteArray(20000, 'x') + "\r\nb\r\n",
         L{"a", QByteArray(kMaxTextLineBytes, 'x'), "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.content);
        QList<QByteArray> read;
        ASSERT_TRUE(ReadDialList(&read));
        EXPECT_EQ(read, c.expected);
    }
}

TEST_F(DialFile, NoLimitOnTheNumberOfEntries) {
    QList<QByteArray> entries;
    // The numbers all differ, so a lost, repeated or misplaced entry makes the comparison fail.
    for (int i = 0; i < 100000; ++i) entries.append(BuildDialEntry("n", QByteArray::number(i)));
    ASSERT_TRUE(WriteDialList(entries, nullptr));
    QList<QByteArray> read;
    ASSERT_TRUE(ReadDialList(&read));
    EXPECT_EQ(read, entries);
}

TEST_F(DialFile, MissingFileGivesEmptyList) {
    QList<QByteArray> read{"stale"};
    // The result says that there was no file, yet the caller's list is emptied all the same.
    EXPECT_FALSE(ReadDialList(&read));
    EXPECT_TRUE(read.isEmpty());
}

TEST_F(DialFile, FailedWriteKeepsOldList) {
    ASSERT_TRUE(WriteDialList({BuildDialEntry("old", "1")}, nullptr));
    const QByteArray old = Contents();
    // The first new entry is 18 bytes long, so the write stops inside its name field.
    SetAtomicWriteFaultAfter(5);
    QString error;
    EXPECT_FALSE(WriteDialList({BuildDialEntry("new", "2"), BuildDialEntry("x", "3")}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Contents(), old);
}

TEST_F(DialFile, LineBreakInsideAnEntryStaysOnItsLine) {
    // CR and LF turn into one space each, which keeps byte positions: "a\r\nb" reads back with two
    // spaces. The second entry never went through BuildDialEntry, so WriteDialList has to do this
    // itself, or the file would hold more lines than entries.
    ASSERT_TRUE(WriteDialList({BuildDialEntry("a\r\nb", "1\n2"), "raw\r\nline"}, nullptr));
    QList<QByteArray> read;
    ASSERT_TRUE(ReadDialList(&read));
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(DialEntryName(read[0]), QByteArray("a  b"));
    EXPECT_EQ(DialEntryNumber(read[0]), QByteArray("1 2"));
    EXPECT_EQ(read[1], QByteArray("raw  line"));
}
