// Byte-oriented text helpers: number pictures, the numeric read, trimming, upper-casing and
// the bounded line reader.
#include <gtest/gtest.h>

#include <QBuffer>
#include <limits>

#include "core/message.h"
#include "core/text.h"

using namespace wp;

TEST(Text, FormatNumberPictures) {
    struct Case {
        qint64 value;
        const char* picture;
        const char* expected;
    };
    const Case cases[] = {
        {0, "#,##0", "0"},
        {999, "#,##0", "999"},
        {1000, "#,##0", "1,000"},
        {1234, "#,##0", "1,234"},
        {99999, "#,##0", "99,999"},
        {1234567, "###,##0", "1,234,567"},
        {123456, "###,##0", "123,456"},
        {987654321, "###,###,##0", "987,654,321"},
        {-1234, "#,##0", "-1,234"},
        {-5, "###,##0", "-5"},
        {std::numeric_limits<qint64>::min(), "#,##0", "-9,223,372,036,854,775,808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(FormatNumber(c.value, c.picture), QByteArray(c.expected));
    }
}

TEST(Text, LeadingNumber) {
    struct Case {
        const char* text;
        bool skipThousands;
        qint64 expected;
    };
    const qint64 limit = qint64(1) << 62;
    const Case cases[] = {
        {"1,234KB", true, 1234},
        {"1,234KB", false, 1},
        {" 12", false, 12},
        {"\t 12 \r", false, 12},
        {"-3", false, -3},
        {"+7", false, 7},
        {"abc", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"12abc", false, 12},
        {"99999999999999999999999999", false, limit},
        {"-99999999999999999999999999", false, -limit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LeadingNumber(c.text, c.skipThousands), c.expected);
    }
}

TEST(Text, TrimKeepsDoubleByteCharactersWhole) {
    struct Case {
        const char* text;
        const char* blanks;  // TrimBlanks
        const char* all;     // TrimAllBlanks
    };
    const Case cases[] = {
        {"  ab  ", "ab", "ab"},
        {"\x81\x40 a\x81\x40"
         "b \x81\x40",
         "\x81\x40 a\x81\x40"
         "b \x81\x40",
         "a\x81\x40"
         "b"},
        {"\x81\x40\x81\x40", "\x81\x40\x81\x40", ""},
        {"   ", "", ""},
        // 8181 is ＝ and 40 the letter @ after it; 8140 here is not a full-width blank.
        {"\x81\x81\x40", "\x81\x81\x40", "\x81\x81\x40"},
        // ｱ then a blank: the blank goes, the katakana stays.
        {"\xb1 ", "\xb1", "\xb1"},
        // Ends in a lone lead byte: kept, it is not a blank.
        {" a\x81", "a\x81", "a\x81"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TrimBlanks(c.text), QByteArray(c.blanks));
        EXPECT_EQ(TrimAllBlanks(c.text), QByteArray(c.all));
    }
}

TEST(Text, UpperAsciiLeavesSecondBytesAlone) {
    // ａ is 82 81, Ａ is 82 60, ｚ is 82 9A; 8A 61 is a kanji whose second byte is "a".
    EXPECT_EQ(UpperAscii("/home/ren/a.txt"), QByteArray("/HOME/REN/A.TXT"));
    EXPECT_EQ(UpperAscii("x\x8a\x61y"), QByteArray("X\x8a\x61Y"));
    EXPECT_EQ(UpperAscii("\x82\x81\x82\x9a"), QByteArray("\x82\x81\x82\x9a"));
    EXPECT_EQ(UpperAscii("\xb1z"), QByteArray("\xb1Z"));
}

namespace {

// Every line ReadTextLine gives for content, with the overlong ones marked by a leading "!".
QList<QByteArray> ReadAll(const QByteArray& content, int maxBytes) {
    QBuffer buffer;
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    QList<QByteArray> lines;
    QByteArray line;
    bool overlong = false;
    while (ReadTextLine(buffer, &line, &overlong, maxBytes))
        lines.append(overlong ? "!" + line : line);
    return lines;
}

}  // namespace

TEST(Text, ReadTextLineEndsAndBounds) {
    using L = QList<QByteArray>;
    struct Case {
        const char* name;
        QByteArray content;
        L expected;
    };
    const Case cases[] = {
        {"empty file", "", L{}},
        {"CR LF lines", "a\r\nb\r\n", L{"a", "b"}},
        {"empty lines", "\r\n\r\nx\r\n", L{"", "", "x"}},
        {"last line without end", "a\r\nb", L{"a", "b"}},
        {"LF only", "a\nb\n", L{"a", "b"}},
        {"CR inside kept", "a\rb\r\n", L{"a\rb"}},
        {"exactly the limit", "12345678\r\nx", L{"12345678", "x"}},
        {"one past the limit", "123456789\r\nx", L{"!12345678", "x"}},
        {"far past the limit", QByteArray(100000, 'z') + "\r\nx", L{"!zzzzzzzz", "x"}},
        {"overlong last line", QByteArray(100000, 'z'), L{"!zzzzzzzz"}},
        // The cut keeps whole characters: "aaaあいう" is cut before う, not inside it.
        {"cut inside a character", "aaa\x82\xa0\x82\xa2\x82\xa4\r\n", L{"!aaa\x82\xa0\x82\xa2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadAll(c.content, 8), c.expected);
    }
}

// Text from the peer reaches a terminal in the headless mode: nothing in it may act on the
// terminal.
TEST(Text, ForTerminalLeavesNoControlCharacter) {
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"接続しました。\r\n次", u"接続しました。\n次"},
        {u"段落\r\r\n次", u"段落\n\n次"},
        {u"\x1b[2J\x1b]0;title\x07", u"\uFFFD[2J\uFFFD]0;title\uFFFD"},
        {u"a\tb\x7f\x9b"
         u"c\b",
         u"a\tb\uFFFD\uFFFDc\uFFFD"},
        {u"two\nreceived", u"two\nreceived"},
    };
    for (const auto& c : cases) {
        const QString in = QString::fromUtf16(c.in);
        EXPECT_EQ(ForTerminal(in), QString::fromUtf16(c.out)) << in.toStdString();
    }
}
