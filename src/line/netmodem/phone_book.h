// The network modem's phone book, NETBOOK.DAT in the program directory. It lets the dial list
// hold ordinary telephone numbers: a number dialled without an address is looked up here.
//
// Format: one entry per line, "NUMBER ADDRESS [FINGERPRINT]", separated by blanks or tabs.
//   NUMBER       digits, '*' and '#'; hyphens and parentheses are ignored ("03-1234-5678")
//   ADDRESS      HOST:PORT, or [IPv6]:PORT
//   FINGERPRINT  the receiver's key ("SHA256:..."), which a call over a tls port requires
//                of the copy that answers; a call over a plain port does not look at it
// A line whose first field starts with '#' is a comment, and so is anything after the entry
// that starts with '#'; blank lines are ignored. The first entry of a number wins, and the
// number dialled, after its outside-line prefix is dropped, must match NUMBER exactly. An
// entry of the number that cannot be used (no address, a malformed address or fingerprint,
// more fields) is reported rather than passed over, and so is a line that no entry can be read
// from (control characters, bytes that are not UTF-8) when the number is not found.
//
//   # office
//   0312345678   192.168.1.20:6401   SHA256:u0mN0o3l4dZc0zG6r3cJ0f5vG0mJkq8Zr2qzv3a7Yc4
//   2001         [::1]:6402
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "line/netmodem/dat_lines.h"
#include "line/netmodem/net_address.h"

namespace wp {

inline constexpr char kPhoneBookFileName[] = "NETBOOK.DAT";
// The phone book is a small hand-written file; a larger one is not read at all.
inline constexpr qint64 kMaxPhoneBookBytes = 1 << 20;

struct PhoneBookEntry {
    NetAddress address;
    QString fingerprint;  // empty when the entry has none
    int line = 0;         // from 1
};

struct PhoneBookLookup {
    std::optional<PhoneBookEntry> entry;
    // Why there is no entry, when the book tells: a line that cannot be used, a file too large
    // or unreadable. Empty when the number is simply not in it, or the book is missing.
    DatProblem problem;
    bool missing = false;  // there is no phone book
};

// Looks number (as NormalizeNumber gives it) up in the text of a phone book.
PhoneBookLookup LookUpEntry(const QByteArray& bookText, const QByteArray& number);
// The same in the phone book file at path.
PhoneBookLookup LookUpEntryInFile(const QString& path, const QByteArray& number);

// Why number could not be looked up in the phone book at path, for the "理由:" line: the bad
// line or the file's problem when there is one, else that the number or the file is missing.
QString PhoneBookMissReason(const QString& path, const QByteArray& number,
                            const PhoneBookLookup& lookup);

// The address alone; nullopt when there is no usable entry.
std::optional<NetAddress> LookUpNumber(const QByteArray& bookText, const QByteArray& number);
std::optional<NetAddress> LookUpNumberInFile(const QString& path, const QByteArray& number);

// Writes fingerprint as the third field of number's entry in the phone book at path, in place
// of any fingerprint it had; every other byte of the file stays as it was. The file is
// replaced whole (written beside it, then renamed), so a failure leaves it untouched.
bool PinFingerprint(const QString& path, const QByteArray& number, const QString& fingerprint,
                    QString* error);

// progDir + NETBOOK.DAT.
QString PhoneBookPath();

}  // namespace wp
