// Code page 932 conversion: the Windows-31J forms of the characters that differ from strict
// Shift_JIS, the refusal of what has no form, and cutting at character boundaries.
#include <gtest/gtest.h>

#include "core/cp932.h"

using namespace wp;

namespace {

QByteArray Bytes(const char* raw) {
    return QByteArray(raw);
}
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

struct EncodeCase {
    const char* text;  // UTF-8
    const char* bytes;
};

// Characters where strict Shift_JIS tables and other converters disagree with Windows.
const EncodeCase kEncodeCases[] = {
    {"plain ASCII \\ ~", "plain ASCII \\ ~"},
    {"あ", "\x82\xa0"},
    {"〜", "\x81\x60"},  // WAVE DASH
    {"～", "\x81\x60"},  // FULLWIDTH TILDE
    {"−", "\x81\x7c"},   // MINUS SIGN
    {"①", "\x87\x40"},   // NEC special row
    {"ⅰ", "\xfa\x40"},   // IBM extension
    {"纊", "\xfa\x5c"},  // IBM extension kanji, second byte 0x5C
    {"ｱ", "\xb1"},       // half-width katakana: one byte
    {"受信ﾌｧｲﾙ　", "\x8e\xf3\x90\x4d\xcc\xa7\xb2\xd9\x81\x40"},
};

}  // namespace

TEST(Cp932, EncodesWindowsForms) {
    for (const EncodeCase& c : kEncodeCases) {
        SCOPED_TRACE(c.text);
        std::optional<QByteArray> bytes = ToCp932(U(c.text));
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, Bytes(c.bytes));
        EXPECT_EQ(Sjis(U(c.text)), Bytes(c.bytes));
    }
}

TEST(Cp932, BytesSurviveDecodeAndEncode) {
    for (const EncodeCase& c : kEncodeCases) {
        SCOPED_TRACE(c.text);
        std::optional<QString> text = FromCp932Strict(Bytes(c.bytes));
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(FromCp932(Bytes(c.bytes)), *text);
        EXPECT_EQ(ToCp932(*text), Bytes(c.bytes));
    }
    // 8160 reads as the full-width tilde, which encodes back to the same bytes; a name on the
    // disk written with 〜 would not read back as itself.
    EXPECT_EQ(FromCp932(Bytes("\x81\x60")), U("～"));
    EXPECT_FALSE(ToCp932Exact(U("/data/〜/")).has_value());
    EXPECT_FALSE(ToCp932Exact(U("1−2")).has_value());
    EXPECT_EQ(ToCp932Exact(U("/data/～/①")), Bytes("/data/\x81\x60/\x87\x40"));
}

TEST(Cp932, RefusesWhatHasNoForm) {
    // ¥ and ‾ would fold into a backslash and a tilde, changing what a path names.
    const char* const texts[] = {"/home/ren/café.txt", "写真😀.jpg", "Ωμέγα", "/tmp/¥100", "a‾b"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(ToCp932(U(t)).has_value());
    }
    const char16_t loneSurrogate[] = {u'a', 0xD800, u'b'};
    EXPECT_FALSE(ToCp932(QStringView(loneSurrogate, 3)).has_value());
    // The program's own texts: only the character without a form is replaced.
    EXPECT_EQ(Sjis(U("aéあ😀b")), Bytes("a?\x82\xa0?b"));
    EXPECT_EQ(Sjis(QStringView(loneSurrogate, 3)), Bytes("a?b"));
}

TEST(Cp932, InvalidBytesDecodeToReplacement) {
    // A lead byte with a trail it cannot take, and one cut off at the end.
    EXPECT_EQ(FromCp932(Bytes("a\x82 b")), U("a\uFFFD b"));
    EXPECT_EQ(FromCp932(Bytes("\x82\xa0\x82")), U("あ\uFFFD"));
    EXPECT_FALSE(FromCp932Strict(Bytes("a\x82 b")).has_value());
    EXPECT_FALSE(FromCp932Strict(Bytes("\x82\xa0\x82")).has_value());
    EXPECT_EQ(FromCp932(QByteArray()), QString());
}

TEST(Cp932, LeadByteRanges) {
    for (int c = 0; c < 256; ++c) {
        bool expected = (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc);
        EXPECT_EQ(IsLeadByte(static_cast<unsigned char>(c)), expected) << c;
    }
}

TEST(Cp932, CutBytesKeepsWholeCharacters) {
    struct Case {
        const char* text;
        int n;
        const char* expected;
    };
    const Case cases[] = {
        {"\x82\xa0\x82\xa2\x82\xa4", 3, "\x82\xa0"},  // あいう cut inside い
        {"\x82\xa0\x82\xa2\x82\xa4", 4, "\x82\xa0\x82\xa2"},
        {"a\x82\xa0", 2, "a"},
        {"ab", 0, ""},
        {"ab", -1, ""},
        {"ab", 5, "ab"},
        // Trail bytes inside the lead range: ＝＝ is 81 81 81 81, so byte 3 starts a character.
        {"\x81\x81\x81\x81", 3, "\x81\x81"},
        {"\x82\x9f\x41", 2, "\x82\x9f"},  // ぁ (trail 9F) then A
        {"\xb1\x82\xa0", 2, "\xb1"},      // half-width katakana is one byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.n);
        EXPECT_EQ(CutBytes(Bytes(c.text), c.n), Bytes(c.expected));
    }
}
