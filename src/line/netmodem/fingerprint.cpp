/*
 * Derives a key's fingerprint from a certificate and checks whether text has the form of one.
 * FingerprintOf extracts the public key with OpenSSL and passes its DER to FingerprintOfPublicKey,
 * which hashes and formats it.
 */
#include "line/netmodem/fingerprint.h"

#include <openssl/x509.h>

#include <QCryptographicHash>
#include <QSslCertificate>
#include <memory>

namespace wp {

// The 32-byte digest gives 44 base64 characters, the last a "=", so 43 remain, as
// kFingerprintChars expects.
QString FingerprintOfPublicKey(QByteArrayView subjectPublicKeyInfoDer) {
    const QByteArray digest =
        QCryptographicHash::hash(subjectPublicKeyInfoDer, QCryptographicHash::Sha256);
    return QLatin1String(kFingerprintPrefix) +
           QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

QString FingerprintOf(const QSslCertificate& certificate) {
    if (certificate.isNull()) return {};
    const QByteArray der = certificate.toDer();
    // d2i_X509 advances the pointer it is given, hence a separate variable.
    const auto* at = reinterpret_cast<const unsigned char*>(der.constData());
    std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &at, der.size()),
                                                     &X509_free);
    if (!x509) return {};
    // Being null, it makes i2d_X509_PUBKEY allocate the buffer, which is freed below once the hash
    // is taken.
    unsigned char* spki = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x509.get()), &spki);
    if (length <= 0) return {};
    QString fingerprint =
        FingerprintOfPublicKey(QByteArrayView(reinterpret_cast<const char*>(spki), length));
    OPENSSL_free(spki);
    return fingerprint;
}

bool IsFingerprint(QStringView text) {
    if (text.size() != kFingerprintChars || !text.startsWith(QLatin1String(kFingerprintPrefix)))
        return false;
    // The length test above makes this cut past the 7-character prefix valid.
    for (QChar c : text.sliced(7)) {
        const char16_t u = c.unicode();
        const bool base64 = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                            (u >= '0' && u <= '9') || u == '+' || u == '/';
        if (!base64) return false;
    }
    return true;
}

}  // namespace wp
