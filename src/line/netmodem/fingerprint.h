// The identity of a copy of the program on the network: the fingerprint of its key,
// "SHA256:" and the base64 (without padding) of the SHA-256 of the key's DER
// SubjectPublicKeyInfo. Short enough to read out over the telephone, and independent of the
// certificate around the key, so a certificate made anew for the same key keeps it.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

class QSslCertificate;

namespace wp {

inline constexpr char kFingerprintPrefix[] = "SHA256:";
// "SHA256:" and 43 characters of base64.
inline constexpr int kFingerprintChars = 7 + 43;

// The fingerprint of a DER SubjectPublicKeyInfo.
QString FingerprintOfPublicKey(QByteArrayView subjectPublicKeyInfoDer);
// The fingerprint of the key in certificate; empty when it holds none that can be read.
QString FingerprintOf(const QSslCertificate& certificate);

// Whether text is written as a fingerprint ("SHA256:" and 43 base64 characters).
bool IsFingerprint(QStringView text);

}  // namespace wp
