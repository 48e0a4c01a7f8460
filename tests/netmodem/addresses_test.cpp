// Dial strings, port table entries and the phone book.
#include <gtest/gtest.h>

#include "line/netmodem/dial_string.h"
#include "line/netmodem/net_address.h"
#include "line/netmodem/phone_book.h"

namespace wp::test {
namespace {

using Kind = DialTarget::Kind;

// One row of the dial string table. hostOrNumber is read as the host when kind is Address and as
// the bare digits when it is Number; Invalid and Empty rows leave it blank, and nothing compares
// it there.
struct DialStringCase {
    const char* dial;
    Kind kind;
    const char* hostOrNumber;
    quint16 port;
};

// A leading T or P goes first, then an outside-line prefix such as "0," or "9W", then the
// punctuation of a number: "T0,(03) 1234 5678" gives 0312345678. In "T03-1234-5678" no comma
// follows the 0, so it stays part of the number. Ports run from 1 to 65535, hence the rows with 0
// and 65536, and a bracketed host without a port is refused.
const DialStringCase kDialStrings[] = {
    {"T127.0.0.1:6401", Kind::Address, "127.0.0.1", 6401},
    {"P 0 , 127.0.0.1:6401", Kind::Address, "127.0.0.1", 6401},
    {"T9W127.0.0.1:6401;", Kind::Address, "127.0.0.1", 6401},
    {"Tmy-host.example:80", Kind::Address, "my-host.example", 80},  // hyphens of a name stay
    {"T[::1]:6402", Kind::Address, "::1", 6402},
    {"T0,[2001:db8::5]:1", Kind::Address, "2001:db8::5", 1},
    {"T[::1]", Kind::Invalid, "", 0},
    {"T[nonsense]:1", Kind::Invalid, "", 0},
    {"Thost:0", Kind::Invalid, "", 0},
    {"Thost:65536", Kind::Invalid, "", 0},
    {"Th;ost:1", Kind::Invalid, "", 0},
    {"T`rm -rf`:1", Kind::Invalid, "", 0},
    {"T03-1234-5678", Kind::Number, "0312345678", 0},
    {"T0,(03) 1234 5678", Kind::Number, "0312345678", 0},
    {"P9W123", Kind::Number, "123", 0},
    {"T*31#", Kind::Number, "*31#", 0},
    {"Tabc", Kind::Invalid, "", 0},
    {"", Kind::Empty, "", 0},
    {"T", Kind::Empty, "", 0},
    {"T0,", Kind::Empty, "", 0},
};

TEST(DialString, Table) {
    for (const auto& c : kDialStrings) {
        const DialTarget t = ParseDialString(c.dial);
        EXPECT_EQ(t.kind, c.kind) << c.dial;
        // Host and port are compared for addresses only, so a row of another kind says nothing
        // about what they hold.
        if (c.kind == Kind::Address) {
            EXPECT_EQ(t.address.host, QLatin1String(c.hostOrNumber)) << c.dial;
            EXPECT_EQ(t.address.port, c.port) << c.dial;
        }
        if (c.kind == Kind::Number) {
            EXPECT_EQ(t.number, QByteArray(c.hostOrNumber)) << c.dial;
        }
    }
}

// What a message shows of the dial string: the address or number once the prefix is dropped,
// a name as it was written.
TEST(DialString, TextIsWhatFollowsThePrefix) {
    // The text keeps the hyphens that the number loses, and it is filled even when the string
    // cannot be dialled: "Tfriendpc:99999" has a port above 65535 and still yields
    // "friendpc:99999".
    const struct {
        const char* dial;
        const char* text;
    } cases[] = {
        {"T0,192.168.1.20:6401", "192.168.1.20:6401"},
        {"T9W[::1]:6401", "[::1]:6401"},
        {"T0,03-1234-5678", "03-1234-5678"},
        {"P9W123", "123"},
        {"Tfriendpc", "friendpc"},
        {"T9Wfriendpc", "friendpc"},
        {"Twww.example", "www.example"},
        {"Tfriendpc:99999", "friendpc:99999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDialString(c.dial).text, QByteArray(c.text)) << c.dial;
}

// The last two fields have defaults, so rows without TLS or a pacing speed can leave them out.
struct SpecCase {
    const char* entry;
    bool ok;
    const char* host;
    quint16 port;
    bool paced;
    bool tls = false;
    // Stays 0 when "paced" is given without a speed; "paced=9600" sets both paced and this.
    int pacedSpeed = 0;
};

const SpecCase kSpecs[] = {
    {"net:6401", true, "127.0.0.1", 6401, false},
    {"net:6401,paced", true, "127.0.0.1", 6401, true},
    {"net:0.0.0.0:6401", true, "0.0.0.0", 6401, false},
    {"net:[::1]:6401,paced", true, "::1", 6401, true},
    {"net:0", true, "127.0.0.1", 0, false},
    {"net:localhost:7000", true, "localhost", 7000, false},
    {"net:6401,tls", true, "127.0.0.1", 6401, false, true},
    {"net:0.0.0.0:6401,paced,tls", true, "0.0.0.0", 6401, true, true},
    {"net:[::1]:6401,tls,paced=38400", true, "::1", 6401, true, true, 38400},
    {"net:6401,paced=9600", true, "127.0.0.1", 6401, true, false, 9600},
    {"net:", false, "", 0, false},
    {"net:6401,fast", false, "", 0, false},
    {"net:6401,tls,", false, "", 0, false},
    {"net:6401,TLS", false, "", 0, false},
    {"net:6401,tlsx", false, "", 0, false},
    {"net:6401,paced=", false, "", 0, false},
    {"net:70000", false, "", 0, false},
    {"net:host:", false, "", 0, false},
    {"/dev/ttyS0", false, "", 0, false},
};

TEST(NetModemSpec, Table) {
    for (const auto& c : kSpecs) {
        QString error;
        const auto entry = ParseNetModemSpec(QLatin1String(c.entry), &error);
        // Must be an ASSERT: the lines below dereference entry, which is empty if a good row fails
        // to parse.
        ASSERT_EQ(entry.has_value(), c.ok) << c.entry;
        if (!c.ok) {
            // A refused entry has to come with a reason.
            EXPECT_FALSE(error.isEmpty()) << c.entry;
            continue;
        }
        EXPECT_EQ(entry->listen.host, QLatin1String(c.host)) << c.entry;
        EXPECT_EQ(entry->listen.port, c.port) << c.entry;
        EXPECT_EQ(entry->paced, c.paced) << c.entry;
        EXPECT_EQ(entry->tls, c.tls) << c.entry;
        EXPECT_EQ(entry->pacedSpeed, c.pacedSpeed) << c.entry;
    }
}

TEST(PhoneBook, LooksUpNormalisedNumbersAndSkipsJunk) {
    const QByteArray book =
        "# numbers of the office\n"
        "\n"
        "03-1234-5678   192.168.1.20:6401   # front desk\n"
        "0312345678     10.0.0.1:1\n"  // a later entry of the same number loses
        "2001\t[::1]:6402\r\n"         // tabs and CR LF
        "999 not-an-address\n"
        "777 127.0.0.1:1 trailing words\n"
        "#888 127.0.0.1:1\n";
    // The book writes this number with hyphens and the lookup passes digits only, so a match shows
    // that the book's side is normalised.
    const auto front = LookUpNumber(book, "0312345678");
    ASSERT_TRUE(front);
    EXPECT_EQ(FormatHostPort(*front), QStringLiteral("192.168.1.20:6401"));
    const auto v6 = LookUpNumber(book, "2001");
    ASSERT_TRUE(v6);
    EXPECT_EQ(FormatHostPort(*v6), QStringLiteral("[::1]:6402"));
    // In order: an address that does not parse, words after the address that are no comment, a
    // line commented out, an empty number, and the mere beginning of a listed number.
    for (const char* missing : {"999", "777", "888", "", "03"})
        EXPECT_FALSE(LookUpNumber(book, missing)) << missing;
    // A book that cannot be opened gives no match, just as an unlisted number does.
    EXPECT_FALSE(LookUpNumberInFile(QStringLiteral("/nonexistent/NETBOOK.DAT"), "2001"));
}

}  // namespace
}  // namespace wp::test
