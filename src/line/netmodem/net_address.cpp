/*
 * Turns the text of addresses and port table entries into checked values, and addresses back into
 * text. ParseNetModemSpec() cuts off the "net:" prefix and the options, completes a bare port with
 * the default host and hands the rest to ParseHostPort(), which checks the host and leaves the
 * number to ParsePort(). Malformed input gives nullopt; the entry parser also stores a reason when
 * the caller passes somewhere to put it.
 */
#include "line/netmodem/net_address.h"

#include <QHostAddress>

namespace wp {

namespace {

std::optional<quint16> ParsePort(QStringView text, bool allowZero) {
    // Five characters at most keep toInt() far from overflow; 99999 gets this far and fails the
    // range test below.
    if (text.isEmpty() || text.size() > 5) return std::nullopt;
    for (QChar c : text)
        if (!c.isDigit() || c.unicode() > '9') return std::nullopt;
    const int value = text.toInt();
    if (value > 65535 || (value == 0 && !allowZero)) return std::nullopt;
    return static_cast<quint16>(value);
}

// Letters, digits, '-', '.' and '_' only: a name that can reach the resolver and nothing else.
bool IsHostName(QStringView host) {
    if (host.isEmpty() || host.size() > 253) return false;
    for (QChar c : host) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_';
        if (!ok) return false;
    }
    // Dots and hyphens are allowed inside a name but not at its start, where a hyphen could look
    // like an option.
    return host.front() != u'-' && host.front() != u'.';
}

}  // namespace

std::optional<NetAddress> ParseHostPort(QStringView text, bool allowPortZero) {
    NetAddress address;
    QStringView portText;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        // In "[::1]:6401" the bracket closes at index 4 and the colon must follow at 5; the host
        // is then the three characters from 1, and the port starts at 6.
        if (close < 0 || close + 1 >= text.size() || text[close + 1] != u':') return std::nullopt;
        address.host = text.mid(1, close - 1).toString();
        QHostAddress ip;
        if (!ip.setAddress(address.host) || ip.protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        portText = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(u':');
        // Refuses a missing colon, an empty host (":6401") and a second colon, so an IPv6 address
        // without brackets is not split at a wrong place.
        if (colon <= 0 || text.left(colon).contains(u':')) return std::nullopt;
        address.host = text.left(colon).toString();
        if (!IsHostName(address.host)) return std::nullopt;
        portText = text.mid(colon + 1);
    }
    const auto port = ParsePort(portText, allowPortZero);
    if (!port) return std::nullopt;
    address.port = *port;
    return address;
}

QString FormatHostPort(const NetAddress& address) {
    // The brackets keep the last colon of an IPv6 host apart from the port, so ParseHostPort() can
    // read the text back.
    const QString host =
        address.host.contains(u':') ? QStringLiteral("[%1]").arg(address.host) : address.host;
    return host + u':' + QString::number(address.port);
}

std::optional<NetModemSpec> ParseNetModemSpec(const QString& entry, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<NetModemSpec> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!entry.startsWith(QLatin1String("net:")))
        return fail(QStringLiteral("ネットワークモデムの指定は net: で始まります: %1").arg(entry));
    QStringView rest = QStringView(entry).mid(4);
    NetModemSpec result;
    const qsizetype comma = rest.indexOf(u',');
    if (comma >= 0) {
        for (QStringView option : rest.mid(comma + 1).split(u',')) {
            // "paced" holds the line to the port's speed; "paced=SPEED" to SPEED whatever the
            // port's speed (for speeds the settings cannot hold, such as 38400).
            bool ok = true;
            if (option.startsWith(QLatin1String("paced="))) {
                result.pacedSpeed = option.mid(6).toInt(&ok);
                // toInt() clears ok for text that is no number, and the range then applies to what
                // did parse: "paced=38400" passes, "paced=20" fails the whole entry.
                ok = ok && result.pacedSpeed >= 50 && result.pacedSpeed <= 4'000'000;
                result.paced = true;
            } else if (option == QLatin1String("paced")) {
                result.paced = true;
            } else if (option == QLatin1String("tls")) {
                result.tls = true;
            } else {
                ok = false;
            }
            if (!ok)
                return fail(
                    QStringLiteral("ネットワークモデムの指定に不明なオプションがあります: %1")
                        .arg(entry));
        }
        rest = rest.left(comma);
    }
    // A bare port listens on the loopback interface only.
    const bool bare = !rest.contains(u':');
    const QString withHost =
        bare ? QLatin1String(kDefaultListenHost) + u':' + rest.toString() : rest.toString();
    // Port 0 is accepted here, so that the system can choose the port when listening starts.
    const auto address = ParseHostPort(withHost, true);
    if (!address)
        return fail(QStringLiteral("ネットワークモデムのアドレスが誤っています: %1").arg(entry));
    result.listen = *address;
    return result;
}

}  // namespace wp
