// The network modem's phone book, NETBOOK.DAT in the program directory. It lets the dial list
// hold ordinary telephone numbers: a number dialled without an address is looked up here.
//
// Format: one entry per line, "NUMBER ADDRESS", separated by blanks or tabs.
//   NUMBER   digits, '*' and '#'; hyphens and parentheses are ignored ("03-1234-5678")
//   ADDRESS  HOST:PORT, or [IPv6]:PORT
// A line whose first field starts with '#' is a comment, and so is anything after ADDRESS that
// starts with '#'; blank lines are ignored; lines that do not parse are skipped. The first
// entry of a number wins. The number dialled, after its outside-line
// prefix is dropped, must match NUMBER exactly.
//
//   # office
//   0312345678   192.168.1.20:6401
//   2001         [::1]:6402
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "line/netmodem/net_address.h"

namespace wp {

inline constexpr char kPhoneBookFileName[] = "NETBOOK.DAT";
// The phone book is a small hand-written file; a larger one is not read at all.
inline constexpr qint64 kMaxPhoneBookBytes = 1 << 20;

// Looks number (as NormalizeNumber gives it) up in the text of a phone book.
std::optional<NetAddress> LookUpNumber(const QByteArray& bookText, const QByteArray& number);

// Looks number up in the phone book file at path; nullopt when the file is missing, too large,
// or holds no entry for it.
std::optional<NetAddress> LookUpNumberInFile(const QString& path, const QByteArray& number);

// progDir + NETBOOK.DAT.
QString PhoneBookPath();

}  // namespace wp
