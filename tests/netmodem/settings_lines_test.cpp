// The small settings files of the line: which lines are refused and why, the phone book's
// third column, CALLERS.DAT, and the writing of a trusted fingerprint into NETBOOK.DAT.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "line/netmodem/callers.h"
#include "line/netmodem/dat_lines.h"
#include "line/netmodem/fingerprint.h"
#include "line/netmodem/phone_book.h"

namespace wp::test {
namespace {

// Feeds the settings readers good and broken bytes and checks what they give back: lines, the
// reason a line is refused, a number's phone book entry, a list of callers. Line rules come first,
// then the fingerprint format, then the two files built on both. Parser tests pass bytes straight
// in; those about missing or oversized files and about pinning work on a real file in a
// QTemporaryDir through Write and Read. The tables hold one input and its expected result per row,
// traced so that a failure names its row.
const QString kFp = QStringLiteral("SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
// Well formed like kFp, with 43 characters after the prefix, but a different value. Tests use it
// where a valid fingerprint must be told from the expected one.
const QString kOther = QStringLiteral("SHA256:u0mN0o3l4dZc0zG6r3cJ0f5vG0mJkq8Zr2qzv3a7Yc4");

// WriteOnly alone truncates in Qt, so a shorter text leaves no tail of an earlier one at the same
// path. A failed ASSERT returns from this helper only; the calling test runs on, marked as failed.
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty, so compare the result with text that is not empty.
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(DatLines, ControlBytesAndBadUtf8AreRefusedWithWhatTheyAre) {
    // The row with a NUL gives its length, 11 = 8 + 1 + 2, because a plain literal would end at
    // the NUL. A control character of one byte is named by that byte, while U+0085, two
    // well-formed UTF-8 bytes, is named by its code point.
    const struct {
        QByteArray line;
        const char* problem;  // "" when the line is usable
    } cases[] = {
        {"/dev/ttyUSB0", ""},
        {"0312345678\t192.168.1.20:6401", ""},  // tabs separate fields
        {"SHA256:abc 事務所の PC", ""},         // UTF-8 text
        {"", ""},
        {QByteArray("/dev/tty\0S0", 11), "制御文字があります (0x00)"},
        {"/dev/ttyS0\x01", "制御文字があります (0x01)"},
        {"net:6401\x1b[2J", "制御文字があります (0x1B)"},
        {"net:6401\x7f", "制御文字があります (0x7F)"},
        {"a\rb", "制御文字があります (0x0D)"},  // a CR inside a line, not before its LF
        {"/dev/\xff\xfe", "UTF-8 として読めない文字があります"},
        {"\xe3\x81", "UTF-8 として読めない文字があります"},        // a cut character
        {"\xc0\xaf", "UTF-8 として読めない文字があります"},        // an overlong '/'
        {"\x82\xa0 cp932", "UTF-8 として読めない文字があります"},  // code page 932 bytes
        {"x\xc2\x85y", "制御文字があります (U+0085)"},             // a C1 control
    };
    for (const auto& c : cases) {
        // Hex, because several rows hold control bytes or invalid UTF-8 that would garble the test
        // log.
        SCOPED_TRACE(c.line.toHex().toStdString());
        EXPECT_EQ(DatLineTextProblem(c.line), QString::fromUtf8(c.problem));
    }
}

TEST(DatLines, SplitKeepsEveryLineAndItsNumber) {
    const struct {
        QByteArray text;
        std::vector<QByteArray> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\xEF\xBB\xBF"
         "a\nb",
         {"a", "b"}},          // an editor's byte order mark
        {"a\r\r\n", {"a\r"}},  // only the CR before LF goes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toHex().toStdString());
        EXPECT_EQ(SplitDatLines(c.text), c.lines);
    }
}

TEST(Fingerprints, OnlySha256AndFortyThreeBase64CharactersAreOne) {
    EXPECT_TRUE(IsFingerprint(kFp));
    // The rows break one rule each: nothing at all, the prefix alone, 42 characters instead of 43,
    // one too many, a prefix in lower case, another hash name, and a character outside the
    // standard base64 alphabet at index 20. Padding is refused too, although 32 bytes in padded
    // base64 would end in '='.
    for (const QString& bad :
         {QString(), QStringLiteral("SHA256:"), kFp.left(49), kFp + u'A',
          QStringLiteral("sha256:") + kFp.mid(7), QStringLiteral("MD5:") + kFp.mid(7),
          kFp.left(20) + u'=' + kFp.mid(21), kFp.left(20) + u'-' + kFp.mid(21)})
        EXPECT_FALSE(IsFingerprint(bad)) << bad.toStdString();
    // The SHA-256 of nothing, as OpenSSH writes it.
    EXPECT_EQ(FingerprintOfPublicKey({}), kFp);
}

TEST(PhoneBook, TheThirdColumnPinsTheReceiver) {
    // The first entry is split by runs of spaces and ends in a comment, the second is split by a
    // tab and has no third column. Its IPv6 address needs the brackets to keep its own colons
    // apart from the one before the port.
    const QByteArray book = "0312345678  192.168.1.20:6401  " + kFp.toLatin1() +
                            "  # office\n"
                            "2001\t[::1]:6402\n";
    const PhoneBookLookup office = LookUpEntry(book, "0312345678");
    ASSERT_TRUE(office.entry);
    EXPECT_EQ(FormatHostPort(office.entry->address), QStringLiteral("192.168.1.20:6401"));
    EXPECT_EQ(office.entry->fingerprint, kFp);
    EXPECT_EQ(office.entry->line, 1);
    const PhoneBookLookup plain = LookUpEntry(book, "2001");
    ASSERT_TRUE(plain.entry);
    // The third column is optional: without it the entry is still found, and the empty fingerprint
    // tells the caller that nothing is pinned.
    EXPECT_TRUE(plain.entry->fingerprint.isEmpty());
    EXPECT_EQ(plain.entry->line, 2);
}

// Each bad line of the number's entry, or a line that cannot be read at all when the number
// is not found, is named with its reason; the lookup never falls through to a later entry.
TEST(PhoneBook, BadLinesAreNamedWithTheirReason) {
    const QByteArray fp = kFp.toLatin1();
    const struct {
        QByteArray book;
        int line;  // 0: no problem reported
        const char* reason;
    } cases[] = {
        {"# nothing\n2001 127.0.0.1:1\n", 0, ""},
        {"2001 127.0.0.1:1\n1234\n", 2, "アドレスがありません"},
        {"1234 127.0.0.1\n1234 127.0.0.1:1\n", 1,
         "アドレス 127.0.0.1 が誤っています (例 192.168.1.20:6401、[::1]:6401)"},
        {"1234 127.0.0.1:1 SHA256:short\n", 1,
         "指紋 SHA256:short が誤っています (SHA256: で始まる 50 文字です)"},
        {"1234 127.0.0.1:1 " + fp + " office\n", 1,
         "指紋の後に余分な文字 office があります (注釈は # で始めて下さい)"},
        {"2001 127.0.0.1:1\n" + QByteArray("1234\0 127.0.0.1:1\n", 18), 2,
         "制御文字があります (0x00)"},
        {"1234 127.0.0.1:1\x07\n", 1, "制御文字があります (0x07)"},
        {"# \x8e\x96\x96\xb1\x8f\x8a\n", 1, "UTF-8 として読めない文字があります"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.book.toStdString());
        const PhoneBookLookup lookup = LookUpEntry(c.book, "1234");
        EXPECT_FALSE(lookup.entry);
        EXPECT_EQ(lookup.problem.line, c.line);
        EXPECT_EQ(lookup.problem.reason, QString::fromUtf8(c.reason));
        if (c.line > 0) {
            EXPECT_EQ(lookup.problem.message(),
                      QStringLiteral("NETBOOK.DAT の %1 行目が使えません").arg(c.line));
        }
    }
    // A bad line elsewhere does not stop a number that has a good entry.
    EXPECT_TRUE(LookUpEntry("1\x01\n1234 127.0.0.1:1\n", "1234").entry);
}

TEST(PhoneBook, AFileTooLargeSaysSoInsteadOfLookingEmpty) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("NETBOOK.DAT"));
    // A good entry of 17 bytes stands first, and the filler then takes the file 17 bytes over the
    // limit. A reader that cut the file at the limit would still find 1234, so the missing entry
    // shows that the whole file is turned down.
    QByteArray book = "1234 127.0.0.1:1\n";
    book += QByteArray(kMaxPhoneBookBytes, '#');
    Write(path, book);
    const PhoneBookLookup lookup = LookUpEntryInFile(path, "1234");
    EXPECT_FALSE(lookup.entry);
    EXPECT_FALSE(lookup.missing);
    EXPECT_EQ(PhoneBookMissReason(path, "1234", lookup),
              path + QStringLiteral(" は大きすぎて読まれません (1024 KB まで)"));
    // A file that does not exist gets a different reason, with its path, so the user can tell a
    // wrong directory from a file that is too big.
    const QString none = dir.filePath(QStringLiteral("NONE.DAT"));
    EXPECT_EQ(PhoneBookMissReason(none, "1234", LookUpEntryInFile(none, "1234")),
              QStringLiteral("1234 は NETBOOK.DAT にありません (%1 がありません)").arg(none));
}

TEST(PhoneBook, ATrustedFingerprintIsWrittenIntoItsEntryAndNothingElseChanges) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("NETBOOK.DAT"));
    const QByteArray fp = kFp.toLatin1(), other = kOther.toLatin1();
    // A new fingerprint goes in after the address behind two spaces; an old one is replaced where
    // it stands, with the spacing around it kept. Comments, CRLF, the byte order mark and a
    // missing final newline survive. The row with 12-34 shows that the dash does not count when
    // 1234 is looked up.
    const struct {
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"1234 127.0.0.1:1\n", "1234 127.0.0.1:1  " + fp + "\n"},
        {"1234\t127.0.0.1:1\t# desk\r\n9 1.2.3.4:5\r\n",
         "1234\t127.0.0.1:1  " + fp + "\t# desk\r\n9 1.2.3.4:5\r\n"},
        {"# top\n12-34 127.0.0.1:1   " + other + "  # changed key\n",
         "# top\n12-34 127.0.0.1:1   " + fp + "  # changed key\n"},
        {"\xEF\xBB\xBF"
         "1234 [::1]:1",
         "\xEF\xBB\xBF"
         "1234 [::1]:1  " +
             fp},
        // Only the first entry of the number, the one that is dialled.
        {"1234 127.0.0.1:1\n1234 127.0.0.1:2\n",
         "1234 127.0.0.1:1  " + fp + "\n1234 127.0.0.1:2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.toStdString());
        Write(path, c.before);
        QString error;
        ASSERT_TRUE(PinFingerprint(path, "1234", kFp, &error)) << error.toStdString();
        EXPECT_EQ(Read(path), c.after);
        EXPECT_EQ(LookUpEntryInFile(path, "1234").entry->fingerprint, kFp);
        // Hidden files are listed as well, so a temporary file left beside the phone book after
        // the write would show up here.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("NETBOOK.DAT")});
    }
    // A number without a usable entry, or a fingerprint that is none, changes nothing.
    Write(path, "1234 127.0.0.1\n");
    QString error;
    EXPECT_FALSE(PinFingerprint(path, "1234", kFp, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("1 行目が使えません"))) << error.toStdString();
    // This number is in no line, unlike 1234 above, whose line exists but lacks a port.
    EXPECT_FALSE(PinFingerprint(path, "5678", kFp, &error));
    // The entry is made usable again, so that the next refusal can only come from the malformed
    // fingerprint.
    Write(path, "1234 127.0.0.1:1\n");
    EXPECT_FALSE(PinFingerprint(path, "1234", QStringLiteral("SHA256:x"), &error));
    EXPECT_EQ(Read(path), QByteArray("1234 127.0.0.1:1\n"));
}

TEST(Callers, OneCallerALineWithAnOptionalName) {
    const QByteArray fp = kFp.toLatin1(), other = kOther.toLatin1();
    // A name may hold spaces and ends before the comment, without the blanks in front of it. Blank
    // lines and leading tabs are accepted, and a fingerprint listed twice stays as two callers,
    // which is why three are counted.
    const CallerList list = ParseCallers("# who may call\n\n" + fp + "   事務所の PC  # desk\n" +
                                         other + "\n\t" + fp + "\tagain\n");
    ASSERT_EQ(list.callers.size(), 3u);
    EXPECT_EQ(list.callers[0].name, QStringLiteral("事務所の PC"));
    EXPECT_TRUE(list.callers[1].name.isEmpty());
    EXPECT_TRUE(list.problems.empty());
    EXPECT_TRUE(list.find(kFp));
    EXPECT_TRUE(list.find(kOther));
    // Base64 tells capitals from small letters, so a match that ignored case would take a
    // different key for this one.
    EXPECT_FALSE(list.find(kFp.toLower()));
    EXPECT_FALSE(list.find(QString()));
}

TEST(Callers, ABadLineLetsNobodyInAndIsNamed) {
    const QByteArray fp = kFp.toLatin1();
    // Three rows contain the complete kFp next to bytes that are refused, and must still not admit
    // it. The others are one character short (mid(8) leaves 42), name another hash, or lack the
    // prefix. The reasons are fragments, compared with contains().
    const struct {
        QByteArray text;
        const char* reason;
    } cases[] = {
        {QByteArray("\0", 1) + fp, "制御文字があります (0x00)"},
        {fp + "\x1b[31m", "制御文字があります (0x1B)"},
        {fp + " \x8e\x96\x96\xb1\x8f\x8a", "UTF-8 として読めない文字があります"},
        {"SHA256:" + fp.mid(8), "が誤っています (SHA256: で始まる 50 文字です)"},
        {"MD5:abc name", "指紋 MD5:abc が誤っています"},
        {fp.mid(7), "が誤っています"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const CallerList list = ParseCallers("# first\n" + c.text + "\n");
        EXPECT_TRUE(list.callers.empty());
        ASSERT_EQ(list.problems.size(), 1u);
        EXPECT_EQ(list.problems[0].line, 2);
        EXPECT_EQ(list.problems[0].message(), QStringLiteral("CALLERS.DAT の 2 行目が使えません"));
        EXPECT_TRUE(list.problems[0].reason.contains(QString::fromUtf8(c.reason)))
            << list.problems[0].reason.toStdString();
        EXPECT_FALSE(list.find(kFp));
    }
}

TEST(Callers, AMissingEmptyOrOversizedFileLetsNobodyIn) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("CALLERS.DAT"));
    CallerList list = LoadCallers(path);
    EXPECT_TRUE(list.missing);
    EXPECT_TRUE(list.callers.empty());
    Write(path, "");
    list = LoadCallers(path);
    EXPECT_FALSE(list.missing);
    EXPECT_TRUE(list.callers.empty());
    // The valid fingerprint comes first and the filler pushes the file over the limit, so finding
    // it would mean that part of an oversized list had been used.
    Write(path, kFp.toLatin1() + "\n" + QByteArray(kMaxCallersBytes, '#'));
    list = LoadCallers(path);
    EXPECT_FALSE(list.find(kFp));
    ASSERT_EQ(list.problems.size(), 1u);
    EXPECT_TRUE(list.problems[0].reason.contains(QStringLiteral("大きすぎて読まれません")));
}

}  // namespace
}  // namespace wp::test
