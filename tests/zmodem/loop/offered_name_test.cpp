// How wirepost-zmodem judges a name a sender offers and shows a peer's bytes: a table per
// function, each row a name a hostile or an ordinary sender sends.
#include <gtest/gtest.h>

#include "offered_name.h"

namespace wp::zmodem {
namespace {

// Each row goes through CheckOfferedName once. An empty stored name means refusal, and the same
// value is compared with check.name, so a refused name must also come back empty. The two length
// rows pin the default limit: 255 bytes pass, 256 do not.
TEST(ZmodemOfferedName, TheNameIsCheckedAndKeptAsItsBytesCame) {
    const struct {
        const char* what;
        QByteArray offered;
        QByteArray stored;  // empty: refused
    } cases[] = {
        {"plain", "report.txt", "report.txt"},
        {"a directory part goes", "dir/sub/report.txt", "report.txt"},
        {"Shift_JIS 表, its second byte a backslash", "\x95\x5C.txt", "\x95\x5C.txt"},
        {"Shift_JIS ソ, its second byte a backslash", "\x83\x5C.txt", "\x83\x5C.txt"},
        {"UTF-8", "日本語.txt", "日本語.txt"},
        {"bytes of no coding", "\xff\xfe\x80", "\xff\xfe\x80"},
        {"255 bytes", QByteArray(255, 'a'), QByteArray(255, 'a')},
        {"256 bytes", QByteArray(256, 'a'), {}},
        {"an escape sequence", "\x1b]0;owned\x07x.txt", {}},
        {"a newline that forges a status line", "two\nreceived 9 file(s)", {}},
        {"a carriage return", "a\rb", {}},
        {"DEL", "a\x7f", {}},
        {"empty", "", {}},
        {"a directory only", "dir/", {}},
        {"dot", ".", {}},
        {"dot dot", "../..", {}},
        {"one of our partial files", ".wirepost-abc.part", {}},
    };
    // The trace names the failing row, and EXPECT rather than ASSERT lets the remaining rows run
    // after a failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NameCheck check = CheckOfferedName(c.offered);
        EXPECT_EQ(check.ok(), !c.stored.isEmpty()) << check.refusal.toStdString();
        EXPECT_EQ(check.name, c.stored);
    }
    // The second argument replaces the default limit: six bytes against a limit of 5 are refused.
    EXPECT_FALSE(CheckOfferedName("abcdef", 5).ok());
}

// Bytes that are not shown as text become \xNN, and a backslash is doubled so that a name really
// containing \x41 cannot be taken for an escaped byte. Thus 0x95 0x5C gives \x95 followed by two
// backslashes. The CSI literal is split after \x9b because the hex escape would otherwise swallow
// the digits 31.
TEST(ZmodemOfferedName, APeersBytesReachTheTerminalOnlyAsText) {
    const struct {
        const char* what;
        QByteArray bytes;
        QString shown;
    } cases[] = {
        {"plain", "report.txt", "report.txt"},
        {"UTF-8", "日本語.txt", QStringLiteral("日本語.txt")},
        {"an escape sequence", "\x1b[31mred", "\\x1b[31mred"},
        {"a newline", "two\nreceived", "two\\x0areceived"},
        {"Shift_JIS 表", "\x95\x5C", "\\x95\\\\"},
        {"a backslash", "a\\x41", "a\\\\x41"},
        {"C1 control CSI in UTF-8",
         "\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m"},
        {"a right-to-left override",
         "\xe2\x80\xae"
         "txt",
         "\\xe2\\x80\\xaetxt"},
        {"a line separator", "\xe2\x80\xa8", "\\xe2\\x80\\xa8"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"a lone lead byte at the end", "ab\xe3", "ab\\xe3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PrintableBytes(c.bytes), c.shown);
    }
    EXPECT_EQ(PrintableText(QStringLiteral("ok\x1b[2Jno\n")),
              QStringLiteral("ok\\u{001b}[2Jno\\u{000a}"));
    EXPECT_EQ(PrintableText(QStringLiteral("受信 ok")), QStringLiteral("受信 ok"));
}

}  // namespace
}  // namespace wp::zmodem
