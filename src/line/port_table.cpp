#include "line/port_table.h"

#include <QFile>
#include <QFileInfo>
#include <cctype>
#include <cstring>

#include "core/cp932.h"
#include "core/globals.h"
#include "line/netmodem/dial_string.h"
#include "line/netmodem/phone_book.h"

namespace wp {

namespace {
QString portOverride;
// A port table line longer than this is not a path or address; it is ignored.
constexpr qint64 kMaxLineBytes = 1024;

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
        if (u >= 0x80) return false;
        if (std::isalpha(u) && !std::strchr("ABCDLPRSTWabcdlprstw", c)) return false;
    }
    return true;
}
}  // namespace

QString PortTablePath() {
    return ProgramDirPath() + QStringLiteral("PORTS.DAT");
}

QStringList LoadPortTable() {
    QStringList table;
    for (int i = 0; i < kPortCount; ++i) table << DefaultSpec(i);
    QFile file(PortTablePath());
    if (!file.open(QIODevice::ReadOnly)) return table;
    for (int i = 0; i < kPortCount && !file.atEnd(); ++i) {
        QByteArray line = file.readLine(kMaxLineBytes + 1);
        if (line.size() > kMaxLineBytes) break;
        QString entry = QString::fromUtf8(line).trimmed();
        if (!entry.isEmpty()) table[i] = entry;
    }
    return table;
}

QString PortSpecFor(int portNumber) {
    if (portNumber < 1 || portNumber > kPortCount) return {};
    if (!portOverride.isEmpty() && portNumber == portIndex + 1) return portOverride;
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
    const QString entry = PortSpecFor(portNumber);
    if (entry.isEmpty() || IsNetModemEntry(entry)) return entry;
    const bool named = !portOverride.isEmpty() && portNumber == portIndex + 1;
    if (named || ParseDialString(dialString).kind != DialTarget::Kind::Address) return entry;
    return QStringLiteral("net:0");
}

QString DialProblem(const QString& entry, QByteArrayView dialString, const QString& phoneBookPath) {
    if (IsNetModemEntry(entry)) return NetModemDialProblem(dialString, phoneBookPath);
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
    if (LookUpNumberInFile(phoneBookPath, target.number)) return {};
    const QFileInfo book(phoneBookPath);
    QString where = phoneBookPath;
    if (!book.exists())
        where = QStringLiteral("%1 がありません").arg(phoneBookPath);
    else if (!book.isReadable())
        where = QStringLiteral("%1 を読めません").arg(phoneBookPath);
    else if (book.size() > kMaxPhoneBookBytes)
        where = QStringLiteral("%1 は大きすぎて読まれません").arg(phoneBookPath);
    return QStringLiteral("%1 は %2 にありません (%3)")
        .arg(QString::fromLatin1(target.number), QLatin1String(kPhoneBookFileName), where);
}

}  // namespace wp
