/*
 * Resolves port numbers 1 to 4 to line entries and decides whether a dial string can go out on
 * one. No table is cached: a lookup that needs PORTS.DAT reads it afresh, so an edit counts from
 * the next call. The only state held here is the override, which PortSpecFor puts before the file
 * for the selected port. PortSpecForDial may swap a device for "net:0", so the entry it returns,
 * not the table's, is the one DialProblem has to judge with the same dial string.
 */
#include "line/port_table.h"

#include <cctype>
#include <cstring>

#include "core/cp932.h"
#include "core/globals.h"
#include "line/netmodem/dial_string.h"
#include "line/netmodem/phone_book.h"

namespace wp {

namespace {
QString portOverride;
QString DefaultSpec(int index) {
    return QStringLiteral("/dev/ttyS%1").arg(index);
}

// Letters, digits, '-', '.' and '_', with at least one letter: what a host name is written with.
bool LooksLikeHostName(const QByteArray& text) {
    bool letter = false;
    for (char c : text) {
        const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        letter = letter || isLetter;
        if (!isLetter && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != '_') return false;
    }
    return letter;
}

QString NotDialable(const QByteArray& text) {
    const QString shown = FromCp932(text);
    // The order picks the hint: a colon means an address was attempted, so it is tested before the
    // host name. "host" gets the missing port hint, "12.5" the general message.
    if (text.contains(':'))
        return QStringLiteral("%1 はアドレスとして誤っています (例 192.168.1.20:6401、[::1]:6401)")
            .arg(shown);
    if (LooksLikeHostName(text))
        return QStringLiteral("%1 はアドレスとしてポートがありません (例 %1:6401)").arg(shown);
    return QStringLiteral("%1 は電話番号でもアドレスでもありません").arg(shown);
}
// Whether a Hayes modem could dial text: digits and the dial modifiers (tone, pulse, wait,
// pauses, flash, ...). A word such as a host name is none of them.
bool ModemCanDial(const QByteArray& text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Refused before isalpha, whose answer for bytes from 0x80 up depends on the locale.
        if (u >= 0x80) return false;
        // Punctuation passes, so "T03-12,5" is dialable, while "myhost" fails at its "m".
        if (std::isalpha(u) && !std::strchr("ABCDLPRSTWabcdlprstw", c)) return false;
    }
    return true;
}
}  // namespace

QString PortTablePath() {
    return ProgramDirPath() + QStringLiteral("PORTS.DAT");
}

namespace {

struct PortTable {
    QStringList entries;
    std::vector<DatProblem> problems;  // one per port, empty where its entry is usable
};

PortTable ReadPortTable() {
    PortTable table;
    for (int i = 0; i < kPortCount; ++i) table.entries << DefaultSpec(i);
    table.problems.resize(kPortCount);
    const QString name = QStringLiteral("PORTS.DAT");
    QByteArray text;
    DatProblem fileProblem;
    if (!ReadDatFile(PortTablePath(), name, kMaxPortTableBytes, &text, &fileProblem)) {
        // No problem reported means the defaults stand. With one, every port loses its entry,
        // since no line of the file could be read.
        if (!fileProblem.isEmpty()) {
            for (int i = 0; i < kPortCount; ++i) {
                table.entries[i].clear();
                table.problems[i] = fileProblem;
            }
        }
        return table;
    }
    const std::vector<QByteArray> lines = SplitDatLines(text);
    for (int i = 0; i < kPortCount && i < int(lines.size()); ++i) {
        QString why = DatLineTextProblem(lines[i]);
        // The limit counts bytes before trimming: 1024 pass, 1025 do not.
        if (why.isEmpty() && lines[i].size() > kMaxPortLineBytes)
            why = QStringLiteral("行が長すぎます (%1 バイトまで)").arg(kMaxPortLineBytes);
        if (!why.isEmpty()) {
            // Clearing removes the default too, so a damaged line cannot silently select
            // /dev/ttyS0. The other ports keep their entries.
            table.entries[i].clear();
            table.problems[i] = {name, i + 1, why};
            continue;
        }
        const QString entry = QString::fromUtf8(lines[i]).trimmed();
        if (!entry.isEmpty()) table.entries[i] = entry;
    }
    return table;
}

bool Overridden(int portNumber) {
    // portIndex counts from 0 and port numbers from 1: portIndex 1 overrides port 2.
    return !portOverride.isEmpty() && portNumber == portIndex + 1;
}

}  // namespace

QStringList LoadPortTable() {
    return ReadPortTable().entries;
}

DatProblem PortTableProblem(int portNumber) {
    // An overridden port does not use its line in the file, so damage there is no problem for it.
    if (portNumber < 1 || portNumber > kPortCount || Overridden(portNumber)) return {};
    return ReadPortTable().problems[portNumber - 1];
}

QString PortSpecFor(int portNumber) {
    if (portNumber < 1 || portNumber > kPortCount) return {};
    if (Overridden(portNumber)) return portOverride;
    return LoadPortTable().at(portNumber - 1);
}

void SetPortOverride(const QString& entry) {
    portOverride = entry.trimmed();
}

QString DescribePortSpec(const QString& entry) {
    if (entry.startsWith(QLatin1String("net:"))) {
        QString address = entry.mid(4);
        return QStringLiteral("ネットワークモデム ") + address;
    }
    return entry;
}

bool IsNetModemEntry(const QString& entry) {
    return entry.startsWith(QLatin1String("net:"));
}

QString PortSpecForDial(int portNumber, QByteArrayView dialString) {
    QString entry = PortSpecFor(portNumber);
    // An empty entry is returned as it is, even for an address: falling through to "net:0" would
    // hide that the port's line is unusable.
    if (entry.isEmpty() || IsNetModemEntry(entry)) return entry;
    if (Overridden(portNumber) || ParseDialString(dialString).kind != DialTarget::Kind::Address)
        return entry;
    return QStringLiteral("net:0");
}

QString DialProblem(const QString& entry, QByteArrayView dialString, const QString& phoneBookPath) {
    if (IsNetModemEntry(entry)) {
        // An entry that does not parse skips the tls check and gets only the general dial check.
        const auto modem = ParseNetModemSpec(entry, nullptr);
        if (modem && modem->tls && ParseDialString(dialString).kind == DialTarget::Kind::Address)
            return QStringLiteral(
                "tls のポートではアドレスを直接ダイヤルできません (受信側の鍵を確かめるため、"
                "NETBOOK.DAT に「番号 アドレス 指紋」の行を加えて、その番号をダイヤルして下さい)");
        return NetModemDialProblem(dialString, phoneBookPath);
    }
    const DialTarget target = ParseDialString(dialString);
    // A host name without its port is no number a modem dials either.
    if (target.kind == DialTarget::Kind::Invalid && !ModemCanDial(target.text))
        return NotDialable(target.text);
    // An address goes to the device's modem as it is: the network modem on a pty
    // (wirepost-modem) dials it.
    return {};
}

QString NetModemDialProblem(QByteArrayView dialString, const QString& phoneBookPath) {
    const DialTarget target = ParseDialString(dialString);
    switch (target.kind) {
        case DialTarget::Kind::Empty:
            return QStringLiteral("ダイヤルする番号がありません");
        case DialTarget::Kind::Invalid:
            return NotDialable(target.text);
        case DialTarget::Kind::Address:
            return {};
        case DialTarget::Kind::Number:
            break;
    }
    // Only a number needs the phone book; an address already says where to connect.
    const PhoneBookLookup lookup = LookUpEntryInFile(phoneBookPath, target.number);
    if (lookup.entry) return {};
    return PhoneBookMissReason(phoneBookPath, target.number, lookup);
}

}  // namespace wp
