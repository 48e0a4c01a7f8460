#include "line/netmodem/dial_string.h"

#include <QString>

namespace wp {

namespace {

bool IsDialDigit(char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#';
}

QByteArray WithoutBlanks(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t') out.append(c);
    return out;
}

// An outside-line prefix written with a wait for dial tone, "9W", before an address.
QByteArray WithoutWaitPrefix(QByteArray rest) {
    qsizetype digits = 0;
    while (digits < rest.size() && IsDialDigit(rest[digits])) ++digits;
    if (digits > 0 && digits < rest.size() && (rest[digits] == 'W' || rest[digits] == 'w'))
        rest.remove(0, digits + 1);
    return rest;
}

DialTarget ParseAddress(const QByteArray& dialled) {
    const QByteArray rest = WithoutWaitPrefix(dialled);
    DialTarget target;
    target.text = rest;
    const auto address = ParseHostPort(QString::fromLatin1(rest));
    if (!address) {
        target.kind = DialTarget::Kind::Invalid;
        return target;
    }
    target.kind = DialTarget::Kind::Address;
    target.address = *address;
    return target;
}

}  // namespace

QByteArray NormalizeNumber(QByteArrayView number) {
    QByteArray out;
    for (char c : number) {
        if (c == '-' || c == ' ' || c == '(' || c == ')') continue;
        if (!IsDialDigit(c)) return {};
        out.append(c);
    }
    return out;
}

DialTarget ParseDialString(QByteArrayView dial) {
    QByteArray rest = WithoutBlanks(dial);
    if (!rest.isEmpty() && (rest[0] == 'T' || rest[0] == 't' || rest[0] == 'P' || rest[0] == 'p'))
        rest.remove(0, 1);
    while (rest.endsWith(';')) rest.chop(1);
    const qsizetype comma = rest.lastIndexOf(',');
    if (comma >= 0) rest.remove(0, comma + 1);
    DialTarget target;
    if (rest.isEmpty()) return target;
    if (rest.contains(':')) return ParseAddress(rest);
    // A plain number: the prefix may also end at a wait for dial tone.
    const QByteArray whole = rest;
    const qsizetype wait = std::max(rest.lastIndexOf('W'), rest.lastIndexOf('w'));
    if (wait >= 0) rest.remove(0, wait + 1);
    target.number = NormalizeNumber(rest);
    target.kind = target.number.isEmpty()
                      ? (rest.isEmpty() ? DialTarget::Kind::Empty : DialTarget::Kind::Invalid)
                      : DialTarget::Kind::Number;
    // Not a number: a name ("friendpc", "www.example") is shown as it was written, without
    // the cut at its own letter W.
    target.text = target.kind == DialTarget::Kind::Invalid ? WithoutWaitPrefix(whole) : rest;
    return target;
}

}  // namespace wp
