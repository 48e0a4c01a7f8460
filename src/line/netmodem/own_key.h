// The key of a program directory, which makes its copy of the program known to others on the
// network: WIREPOST.KEY, an Ed25519 private key (PKCS#8 PEM), made on first need and readable
// by its owner only. Its certificate is made in memory from it at each load: self-signed,
// valid from 2000 to 9999 (the other side knows the key by its fingerprint, never by a
// certificate authority or a date), named "wirepost".
//
// A key file that others could read is refused, as ssh refuses such a key: whoever can read it
// can call as this copy and answer in its place. A key file is never replaced by the program:
// one that cannot be read is reported, and the user decides (a new key has a new fingerprint,
// which every peer must be told).
#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <optional>

namespace wp {

inline constexpr char kKeyFileName[] = "WIREPOST.KEY";
// The name the certificate carries and the other side checks it against (it is no host name).
inline constexpr char kCertificateName[] = "wirepost";

struct OwnKey {
    QSslKey key;
    QSslCertificate certificate;
    QString fingerprint;
};

// Why the key cannot be used: the message and its reason for the user.
struct KeyProblem {
    QString message;
    QString reason;
};

// The key in dir (a directory path, with or without the final '/'), made there when there is
// none; nullopt with *problem when it cannot be read or made.
std::optional<OwnKey> LoadOrMakeKey(const QString& dir, KeyProblem* problem);

// The key in the file at path, which must exist.
std::optional<OwnKey> LoadKeyFile(const QString& path, KeyProblem* problem);

}  // namespace wp
