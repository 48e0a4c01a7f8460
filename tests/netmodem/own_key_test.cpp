// The key of a program directory: made once, readable by its owner only, the same fingerprint
// on every load; a key file others can read, or one that is no key, is refused with the reason
// and never replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "line/netmodem/fingerprint.h"
#include "line/netmodem/own_key.h"

namespace wp::test {
namespace {

QString KeyPath(const QTemporaryDir& dir) {
    return dir.filePath(QLatin1String(kKeyFileName));
}

mode_t ModeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

void Write(const QString& path, const QByteArray& bytes, mode_t mode = 0600) {
    QFile::remove(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(OwnKey, IsMadeOnceForItsOwnerAloneAndKeepsItsFingerprint) {
    QTemporaryDir dir;
    KeyProblem problem;
    const auto made = LoadOrMakeKey(dir.path(), &problem);
    ASSERT_TRUE(made) << problem.reason.toStdString();
    EXPECT_EQ(ModeOf(KeyPath(dir)), 0600u);
    EXPECT_TRUE(IsFingerprint(made->fingerprint)) << made->fingerprint.toStdString();
    // The fingerprint is the key's, whichever certificate carries it.
    EXPECT_EQ(FingerprintOf(made->certificate), made->fingerprint);
    EXPECT_FALSE(made->key.isNull());
    EXPECT_TRUE(made->certificate.isSelfSigned());
    EXPECT_EQ(made->certificate.subjectInfo(QSslCertificate::CommonName),
              QStringList{QLatin1String(kCertificateName)});
    const QByteArray pem = Read(KeyPath(dir));
    EXPECT_TRUE(pem.startsWith("-----BEGIN PRIVATE KEY-----\n")) << pem.left(30).toStdString();

    const auto again = LoadOrMakeKey(dir.path() + QLatin1Char('/'), &problem);
    ASSERT_TRUE(again) << problem.reason.toStdString();
    EXPECT_EQ(again->fingerprint, made->fingerprint);
    EXPECT_EQ(Read(KeyPath(dir)), pem);
    // Nothing but the key: no temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QLatin1String(kKeyFileName)});

    // The same key as OpenSSL's command line reads it.
    QProcess openssl;
    openssl.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("openssl pkey -in '%1' -pubout -outform DER | openssl dgst "
                                  "-sha256 -binary | openssl base64")
                       .arg(KeyPath(dir))});
    if (openssl.waitForFinished(30000) && openssl.exitCode() == 0) {
        QByteArray base64 = openssl.readAllStandardOutput().trimmed();
        while (base64.endsWith('=')) base64.chop(1);
        EXPECT_EQ(QStringLiteral("SHA256:") + QString::fromLatin1(base64), made->fingerprint);
    }
}

TEST(OwnKey, TwoDirectoriesHaveTwoKeys) {
    QTemporaryDir a, b;
    KeyProblem problem;
    const auto first = LoadOrMakeKey(a.path(), &problem);
    const auto second = LoadOrMakeKey(b.path(), &problem);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->fingerprint, second->fingerprint);
}

TEST(OwnKey, AKeyOthersCanReadIsRefusedAndLeftAsItIs) {
    for (const mode_t mode : {0644, 0640, 0604, 0660, 0602, 0620, 0700 | 0004}) {
        SCOPED_TRACE(mode);
        QTemporaryDir dir;
        KeyProblem problem;
        ASSERT_TRUE(LoadOrMakeKey(dir.path(), &problem));
        const QByteArray pem = Read(KeyPath(dir));
        ASSERT_EQ(::chmod(QFile::encodeName(KeyPath(dir)).constData(), mode), 0);
        EXPECT_FALSE(LoadOrMakeKey(dir.path(), &problem));
        EXPECT_EQ(problem.message, QStringLiteral("このパソコンの鍵が使えません"));
        EXPECT_EQ(problem.reason,
                  QStringLiteral("%1 は持ち主以外も読み書きできるようになっています (chmod 600 "
                                 "%1 で持ち主だけのものにして下さい)")
                      .arg(KeyPath(dir)));
        // Nothing of the key goes into the message.
        EXPECT_FALSE(problem.reason.contains(QString::fromLatin1(pem.mid(28, 20))));
        EXPECT_EQ(Read(KeyPath(dir)), pem);
        EXPECT_EQ(ModeOf(KeyPath(dir)), mode);
    }
}

TEST(OwnKey, AFileThatIsNoUsableKeyIsRefusedAndNeverReplaced) {
    QTemporaryDir made;
    KeyProblem problem;
    ASSERT_TRUE(LoadOrMakeKey(made.path(), &problem));
    const QByteArray good = Read(KeyPath(made));
    const QString damaged = QStringLiteral(
        " は鍵として読めません (壊れています。消すと次に新しい鍵が作られますが、指紋が変わるので"
        "相手に知らせて下さい)");
    const struct {
        const char* what;
        QByteArray content;
        const char* reason;  // after the path
    } cases[] = {
        {"empty", "", nullptr},
        {"truncated", good.left(good.size() / 2), nullptr},
        {"garbage", "garbage\n", nullptr},
        {"bit flipped",
         [&] {
             QByteArray b = good;
             b[40] = static_cast<char>(b[40] ^ 0x01);
             return b;
         }(),
         nullptr},
        {"binary", QByteArray(200, '\xff'), nullptr},
        {"too large", good + QByteArray(20000, '\n'), nullptr},
        {"a certificate", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        Write(KeyPath(dir), c.content);
        EXPECT_FALSE(LoadOrMakeKey(dir.path(), &problem));
        EXPECT_EQ(problem.message, QStringLiteral("このパソコンの鍵が使えません"));
        EXPECT_EQ(problem.reason, KeyPath(dir) + damaged);
        EXPECT_EQ(Read(KeyPath(dir)), c.content);
    }
}

TEST(OwnKey, AnotherKindOfKeyOrAnEncryptedOneIsRefused) {
    const struct {
        const char* what;
        const char* command;
        const char* reason;
    } cases[] = {
        {"EC P-256", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256",
         " は Ed25519 の鍵ではありません"},
        {"encrypted", "openssl genpkey -algorithm ED25519 -aes-128-cbc -pass pass:secret",
         " は鍵として読めません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess openssl;
        openssl.start(QStringLiteral("sh"), {QStringLiteral("-c"), QLatin1String(c.command)});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            GTEST_SKIP() << "openssl cannot make the key";
        QTemporaryDir dir;
        Write(KeyPath(dir), openssl.readAllStandardOutput());
        KeyProblem problem;
        EXPECT_FALSE(LoadOrMakeKey(dir.path(), &problem));
        EXPECT_TRUE(problem.reason.startsWith(KeyPath(dir) + QString::fromUtf8(c.reason)))
            << problem.reason.toStdString();
    }
}

TEST(OwnKey, NoDirectoryNoKey) {
    KeyProblem problem;
    EXPECT_FALSE(LoadOrMakeKey(QString(), &problem));
    EXPECT_FALSE(problem.reason.isEmpty());
    // A missing key directory (wirepost-modem --tls DIR) is made for its owner.
    QTemporaryDir parent;
    const QString dir = parent.filePath(QStringLiteral("keys"));
    ASSERT_TRUE(LoadOrMakeKey(dir, &problem)) << problem.reason.toStdString();
    EXPECT_EQ(ModeOf(dir), 0700u);
}

}  // namespace
}  // namespace wp::test
