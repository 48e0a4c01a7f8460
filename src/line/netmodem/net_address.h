// Addresses of the network modem: "HOST:PORT" as dialled or written in the phone book, and the
// port table entry "net:[HOST:]PORT[,paced[=SPEED]][,tls]" that selects a network modem for a
// COM port.
//
// HOST is an IPv4 address, a host name, or an IPv6 address in brackets ("[::1]:6401"). A port
// table entry without HOST listens on 127.0.0.1 only; naming another interface (or 0.0.0.0)
// is the user's explicit choice to accept calls from other machines.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace wp {

struct NetAddress {
    QString host;  // without brackets
    quint16 port = 0;
};

// "HOST:PORT" with a HOST that is never empty; nullopt when malformed. allowPortZero lets a
// listening address ask the system for a free port.
std::optional<NetAddress> ParseHostPort(QStringView text, bool allowPortZero = false);

// "host:port", bracketing an IPv6 host.
QString FormatHostPort(const NetAddress& address);

inline constexpr char kDefaultListenHost[] = "127.0.0.1";

struct NetModemSpec {
    NetAddress listen;   // where incoming calls arrive
    bool paced = false;  // hold both directions to the line speed
    int pacedSpeed = 0;  // when set, the speed to hold them to instead of the port's
    // Calls both ways only over TLS 1.3, both sides known by their key's fingerprint.
    bool tls = false;
};

// "net:[HOST:]PORT[,OPTION]..." with the options "paced", "paced=SPEED" and "tls", in any order;
// nullopt with a reason in *error when malformed.
std::optional<NetModemSpec> ParseNetModemSpec(const QString& entry, QString* error);

}  // namespace wp
