// What a dial string ("ATD" is already taken off) asks the network modem to call.
//
// A leading T or P (tone or pulse) is dropped. An outside-line prefix ends at the last ","
// (or, in a plain number, at the last "W", wait for dial tone) and is dropped too, as are
// blanks and a trailing ";". What remains is either
//   - an address "HOST:PORT" or "[IPv6]:PORT" (a prefix like "9W" before it is dropped), or
//   - a telephone number of digits, '*' and '#', with hyphens and parentheses dropped, that
//     the phone book (phone_book.h) turns into an address.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include "line/netmodem/net_address.h"

namespace wp {

struct DialTarget {
    enum class Kind {
        Empty,    // nothing to dial
        Invalid,  // characters that are neither an address nor a number
        Address,
        Number,
    };
    Kind kind = Kind::Empty;
    NetAddress address;  // for Address
    QByteArray number;   // for Number: digits only, ready for the phone book
    // What was taken for the address or number once the prefix was dropped, for messages.
    QByteArray text;
};

DialTarget ParseDialString(QByteArrayView dial);

// A telephone number as typed, reduced to what is compared: hyphens, blanks and parentheses
// dropped. Empty when anything else than digits, '*' and '#' remains.
QByteArray NormalizeNumber(QByteArrayView number);

}  // namespace wp
