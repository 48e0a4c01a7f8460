#include "line/netmodem/own_key.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "line/netmodem/fingerprint.h"

namespace wp {

namespace {

// A PEM Ed25519 key is about 120 bytes; a file far larger is not one.
constexpr qint64 kMaxKeyFileBytes = qint64{16} * 1024;

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

QString Message() {
    return QStringLiteral("このパソコンの鍵が使えません");
}

std::nullopt_t Fail(KeyProblem* problem, const QString& reason) {
    if (problem) *problem = KeyProblem{Message(), reason};
    ERR_clear_error();
    return std::nullopt;
}

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Overwrites secret bytes before their memory is given back.
void Wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

QByteArray BioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, length);
}

// A key file with a pass phrase is none of ours: its reading is not tried.
int NoPassPhrase(char*, int, int, void*) {
    return -1;
}

// The certificate of key: self-signed, named kCertificateName, valid from 2000 to 9999.
QSslCertificate SelfSigned(EVP_PKEY* key) {
    X509Ptr x509(X509_new(), &X509_free);
    if (!x509) return QSslCertificate();
    X509_NAME* name = X509_get_subject_name(x509.get());
    const bool made =
        X509_set_version(x509.get(), 2) == 1 &&
        ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1) == 1 &&
        ASN1_TIME_set_string(X509_getm_notBefore(x509.get()), "20000101000000Z") == 1 &&
        ASN1_TIME_set_string(X509_getm_notAfter(x509.get()), "99991231235959Z") == 1 &&
        X509_set_pubkey(x509.get(), key) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(kCertificateName), -1, -1,
                                   0) == 1 &&
        X509_set_issuer_name(x509.get(), name) == 1 &&
        X509_sign(x509.get(), key, nullptr) > 0;  // Ed25519 takes no separate digest
    if (!made) return QSslCertificate();
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), x509.get()) != 1) return QSslCertificate();
    return QSslCertificate(BioText(bio.get()), QSsl::Pem);
}

std::optional<OwnKey> FromKey(Pkey key, const QString& path, KeyProblem* problem) {
    OwnKey own;
    own.certificate = SelfSigned(key.get());
    unsigned char* spki = nullptr;
    const int length = i2d_PUBKEY(key.get(), &spki);
    if (own.certificate.isNull() || length <= 0) {
        OPENSSL_free(spki);
        return Fail(problem, QStringLiteral("%1 から証明書を作れません").arg(path));
    }
    own.fingerprint =
        FingerprintOfPublicKey(QByteArrayView(reinterpret_cast<const char*>(spki), length));
    OPENSSL_free(spki);
    // The key object passes to Qt, which frees it with the last copy of the QSslKey.
    own.key = QSslKey(Qt::HANDLE(key.release()), QSsl::PrivateKey);
    if (own.key.isNull()) return Fail(problem, QStringLiteral("%1 を TLS に使えません").arg(path));
    ERR_clear_error();
    return own;
}

// Reads all of fd, at most limit + 1 bytes.
QByteArray ReadAll(int fd, qint64 limit) {
    QByteArray data;
    char buffer[4096];
    while (data.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buffer, n);
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    return data;
}

bool WriteAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

enum class Placed { Done, Existed, Failed };

// Puts pem at path as a new file readable by its owner only, atomically: it is written to a
// new file of its own in the same directory (O_EXCL, mode 0600), synced, and renamed to path
// only when path is still free. Existed when another program made path meanwhile.
Placed PlaceNewFile(const QString& path, const QByteArray& pem, QString* why) {
    const QString dir = QFileInfo(path).absolutePath();
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(
            dir + QStringLiteral("/.%1.%2").arg(
                      QLatin1String(kKeyFileName),
                      QString::number(QRandomGenerator::system()->generate64(), 16)));
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *why = QStringLiteral("%1 に鍵を作れません (%2)").arg(dir, SystemError(errno));
        return Placed::Failed;
    }
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, pem) && ::fsync(fd) == 0;
    int error = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temporary.constData());
        *why = QStringLiteral("%1 に鍵を書けません (%2)").arg(dir, SystemError(error));
        return Placed::Failed;
    }
    const QByteArray target = QFile::encodeName(path);
    int placed = ::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(),
                             RENAME_NOREPLACE);
    error = errno;
    if (placed != 0 && (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)) {
        // A file system without the rename that keeps an existing name: a hard link does the
        // same, where there are hard links.
        placed = ::link(temporary.constData(), target.constData());
        error = errno;
    }
    ::unlink(temporary.constData());  // gone after the rename; the spare name after a link
    if (placed != 0) {
        if (error == EEXIST) return Placed::Existed;
        *why = QStringLiteral("%1 を作れません (%2)").arg(path, SystemError(error));
        return Placed::Failed;
    }
    // The new name must survive a crash as well as the content.
    const int dirFd =
        ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return Placed::Done;
}

std::optional<OwnKey> MakeKey(const QString& path, KeyProblem* problem) {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!key || !bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return Fail(problem, QStringLiteral("鍵を作れません"));
    QByteArray pem = BioText(bio.get());
    QString why;
    const Placed placed = PlaceNewFile(path, pem, &why);
    Wipe(pem);
    switch (placed) {
        case Placed::Done:
            return FromKey(std::move(key), path, problem);
        case Placed::Existed:
            return LoadKeyFile(path, problem);
        case Placed::Failed:
            break;
    }
    return Fail(problem, why);
}

}  // namespace

std::optional<OwnKey> LoadKeyFile(const QString& path, KeyProblem* problem) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Fail(problem, QStringLiteral("%1 を読めません (%2)").arg(path, SystemError(errno)));
    struct stat st {};
    QByteArray pem;
    QString refusal;
    if (::fstat(fd, &st) != 0) {
        refusal = QStringLiteral("%1 を調べられません (%2)").arg(path, SystemError(errno));
    } else if (!S_ISREG(st.st_mode)) {
        refusal = QStringLiteral("%1 はファイルではありません").arg(path);
    } else if (st.st_uid != ::geteuid()) {
        refusal = QStringLiteral("%1 の持ち主がこの利用者ではありません").arg(path);
    } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        refusal = QStringLiteral(
                      "%1 は持ち主以外も読み書きできるようになっています "
                      "(chmod 600 %1 で持ち主だけのものにして下さい)")
                      .arg(path);
    } else {
        pem = ReadAll(fd, kMaxKeyFileBytes);
    }
    ::close(fd);
    if (!refusal.isEmpty()) return Fail(problem, refusal);
    const QString damaged = QStringLiteral(
                                "%1 は鍵として読めません (壊れています。消すと次に新しい鍵が"
                                "作られますが、指紋が変わるので相手に知らせて下さい)")
                                .arg(path);
    if (pem.size() > kMaxKeyFileBytes) {
        Wipe(pem);
        return Fail(problem, damaged);
    }
    Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())), &BIO_free);
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &NoPassPhrase, nullptr) : nullptr,
             &EVP_PKEY_free);
    bio.reset();
    Wipe(pem);
    if (!key) return Fail(problem, damaged);
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return Fail(problem, QStringLiteral("%1 は Ed25519 の鍵ではありません").arg(path));
    return FromKey(std::move(key), path, problem);
}

std::optional<OwnKey> LoadOrMakeKey(const QString& dir, KeyProblem* problem) {
    // Never beside whatever the current directory or the root happens to be.
    if (dir.isEmpty()) return Fail(problem, QStringLiteral("鍵を置くディレクトリがありません"));
    QString base = dir;
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    const QString path = base + QLatin1String(kKeyFileName);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT)
        return LoadKeyFile(path, problem);
    if (!QFileInfo(base).isDir() && ::mkdir(QFile::encodeName(base).constData(), S_IRWXU) != 0 &&
        errno != EEXIST)
        return Fail(problem, QStringLiteral("%1 を作れません (%2)").arg(base, SystemError(errno)));
    return MakeKey(path, problem);
}

}  // namespace wp
