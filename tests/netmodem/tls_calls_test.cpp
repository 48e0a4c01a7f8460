// Network modems with "tls" calling each other over loopback in this process: a listed caller
// that pinned the receiver gets a call that carries bytes both ways; every other caller is
// refused before the receiver rings, and each side is told why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "core/wait_clock.h"
#include "line/netmodem/own_key.h"
#include "line/netmodem/tls_gate.h"
#include "line_rig.h"

namespace wp::test {
namespace {

// Runs caller and receiver modems in one process, each with its own directory and therefore its
// own key, and checks who gets through. The fixture makes both keys, then a test creates the
// receiver, writes CALLERS.DAT for it and a NETBOOK.DAT entry with its port, and dials with AT
// commands. The receiver has to exist before the entry, because its port is chosen when it starts
// to listen. Refusals are read from both ends: the caller's last dial refusal and the receiver's
// list of refused calls. Time limits and pauses are passed by advancing the fixture's clock
// instead of sleeping.
const QString kOtherKey = QStringLiteral("SHA256:u0mN0o3l4dZc0zG6r3cJ0f5vG0mJkq8Zr2qzv3a7Yc4");

// Each call replaces the whole file, so a test can change the list or the phone book between two
// calls.
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The first use of a directory makes its key and later uses load the same one, which lets tests
// compare a modem's fingerprint with the value taken here. Failure comes back as an empty string.
QString FingerprintIn(const QTemporaryDir& dir) {
    KeyProblem problem;
    const auto key = LoadOrMakeKey(dir.path(), &problem);
    return key ? key->fingerprint : QString();
}

// The directories are members, so they outlive the modems that a test body holds in local
// variables.
class TlsCalls : public ::testing::Test {
  protected:
    // Empty fingerprints must stop the test here: an empty pin means "no fingerprint" in entry(),
    // and the tests would then check another case than they name.
    void SetUp() override {
        callerKey = FingerprintIn(callerDir);
        receiverKey = FingerprintIn(receiverDir);
        ASSERT_FALSE(callerKey.isEmpty());
        ASSERT_FALSE(receiverKey.isEmpty());
    }
    QString book() const { return callerDir.filePath(QStringLiteral("NETBOOK.DAT")); }
    // Port 0 asks the system for a free port, so parallel test runs do not collide;
    // listeningPort() tells which one it became.
    std::unique_ptr<ModemLine> receiver(const QString& entry = QStringLiteral("net:0,tls")) {
        return std::make_unique<ModemLine>(entry, receiverDir.path());
    }
    // Every modem made here shares the caller's directory, and with it one key and one phone book.
    // A second caller is therefore as well known to the receiver as the first.
    std::unique_ptr<ModemLine> caller(const QString& entry = QStringLiteral("net:0,tls")) {
        return std::make_unique<ModemLine>(entry, callerDir.path(), book());
    }
    // Leaves exactly one fingerprint in the list. Tests call it after the receiver has been
    // created, and again between calls, so the receiver has to read the file anew.
    void listCaller(const QString& fingerprint) {
        Write(receiverDir.filePath(QStringLiteral("CALLERS.DAT")),
              "# test\n" + fingerprint.toLatin1() + "  caller\n");
    }
    // Number 1001 leads to the receiver, pinned to pin ("" for no fingerprint).
    void entry(const ModemLine& to, const QString& pin) {
        // Needs a receiver that is already listening, since its port goes into the line. An empty
        // pin leaves only a trailing space, which makes an entry without a third column.
        Write(book(), "1001 127.0.0.1:" + QByteArray::number(to.modem->listeningPort()) + " " +
                          pin.toLatin1() + "\n");
    }
    // Brings both into data mode over TLS.
    void call(ModemLine& a, ModemLine& b) {
        // Echo is switched off first, so that the commands sent do not appear among the answers
        // that expect() searches.
        a.send("ATE0\r");
        b.send("ATE0\r");
        ASSERT_TRUE(a.expect("OK\r\n"));
        ASSERT_TRUE(b.expect("OK\r\n"));
        // RING has to be seen before ATA, as there is no call to answer earlier. The ASSERTs leave
        // only this function, so tests wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
        a.send("ATDT1001\r");
        ASSERT_TRUE(b.expect("\nRING\r\n"));
        b.send("ATA\r");
        ASSERT_TRUE(b.expect("CONNECT 9600\r\n"));
        ASSERT_TRUE(a.expect("CONNECT 9600\r\n"));
    }

    QTemporaryDir callerDir, receiverDir;
    QString callerKey, receiverKey;
    ManualClock clock;
};

TEST_F(TlsCalls, AListedCallerThatPinnedTheReceiverGetsACallBothWays) {
    auto b = receiver();
    auto a = caller();
    ASSERT_NE(b->modem->listeningPort(), 0) << b->modem->listenError().toStdString();
    EXPECT_EQ(b->modem->fingerprint(), receiverKey);
    listCaller(callerKey);
    entry(*b, receiverKey);
    ASSERT_NO_FATAL_FAILURE(call(*a, *b));
    QByteArray bulk(200'000, '\0');
    // The pattern repeats every 251 bytes, a prime, so a lost or doubled block of a usual buffer
    // size shifts it and shows. It runs through the values 0 to 250, control bytes included: 0,
    // 138, 25, and so on. Neighbours always differ, so it never contains "+++".
    for (qsizetype i = 0; i < bulk.size(); ++i) bulk[i] = char(i * 7919 % 251);
    a->send(bulk);
    b->send("reply");
    ASSERT_TRUE(WaitUntil([&] { return b->received.size() >= bulk.size(); }));
    EXPECT_EQ(b->received, bulk);
    ASSERT_TRUE(a->expect("reply"));
    // The escape to command mode counts only with silence before and after it, by convention one
    // second. Both steps of 1100 ms are needed; without them the three plus signs would be
    // ordinary data.
    clock.advance(1100);
    a->send("+++");
    clock.advance(1100);
    ASSERT_TRUE(a->expect("\r\nOK\r\n"));
    a->send("ATH\r");
    ASSERT_TRUE(b->expect("\r\nNO CARRIER\r\n"));
    EXPECT_TRUE(b->refusedCalls.isEmpty()) << b->refusedCalls.join(u'|').toStdString();
    EXPECT_TRUE(a->modem->lastDialRefusal().isEmpty());
}

// Each refused call: the caller's modem answers NO CARRIER and says why, the receiver never
// rings, shows the notice and takes the next call.
TEST_F(TlsCalls, EveryOtherCallerIsRefusedBeforeTheRing) {
    enum class Pin { Right, None, Wrong };
    // Each row spoils one condition and leaves the others right, so the refusal can be traced to
    // it. The receiver's fingerprint is presented only in the two pin rows, where the caller is
    // the one that breaks off.
    const struct Case {
        const char* what;
        const char* receiverEntry;
        const char* callerEntry;
        bool listed;
        Pin pin;
        QString message;  // the caller's refusal
        QString notice;   // the receiver's, in part ("" when it tells nothing)
        bool presented;   // the caller is shown the receiver's fingerprint
    } cases[] = {
        {"unlisted caller", "net:0,tls", "net:0,tls", false, Pin::Right,
         QStringLiteral("受信側が呼び出しを断りました"),
         QStringLiteral("着信を断りました: CALLERS.DAT にない相手です\n相手の指紋: "), false},
        {"no pin", "net:0,tls", "net:0,tls", true, Pin::None,
         QStringLiteral("受信側の鍵を確かめられないため、何も送らずに呼び出しをやめました"),
         QStringLiteral("着信を断りました: "), true},
        {"wrong pin", "net:0,tls", "net:0,tls", true, Pin::Wrong,
         QStringLiteral("受信側の鍵が NETBOOK.DAT の指紋と違うため、何も送らずに呼び出しを"
                        "やめました"),
         QStringLiteral("着信を断りました: "), true},
        {"plain caller on a tls port", "net:0,tls", "net:0", true, Pin::Right,
         QStringLiteral("相手のポートは tls です"),
         QStringLiteral("着信を断りました: 相手は暗号化の手順を終えずに切断しました"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = receiver(QLatin1String(c.receiverEntry));
        auto a = caller(QLatin1String(c.callerEntry));
        // The unlisted case still has a valid list with another key in it, so it tests an unknown
        // caller and not an empty or missing file.
        listCaller(c.listed ? callerKey : kOtherKey);
        entry(*b, c.pin == Pin::Right ? receiverKey : c.pin == Pin::Wrong ? kOtherKey : QString());
        a->send("ATDT1001\r");
        ASSERT_TRUE(a->expect("\r\nNO CARRIER\r\n"));
        const DialRefusal refusal = a->modem->lastDialRefusal();
        EXPECT_EQ(refusal.message, c.message);
        EXPECT_FALSE(refusal.reason.isEmpty());
        EXPECT_GE(a->refusedDials, 1);
        EXPECT_EQ(refusal.presentedFingerprint, c.presented ? receiverKey : QString());
        if (c.pin == Pin::Wrong) {
            EXPECT_EQ(refusal.pinnedFingerprint, kOtherKey);
        }
        // Only a caller the receiver does not know is shown its own fingerprint to pass on.
        EXPECT_EQ(refusal.reason.contains(callerKey), !c.listed) << refusal.reason.toStdString();
        // The two ends learn of the refusal separately, and NO CARRIER at the caller does not mean
        // that the receiver has recorded its notice yet.
        ASSERT_TRUE(WaitUntil([&] { return !b->refusedCalls.isEmpty(); }));
        EXPECT_TRUE(b->refusedCalls.front().startsWith(c.notice))
            << b->refusedCalls.front().toStdString();
        if (!c.listed) {
            EXPECT_TRUE(b->refusedCalls.front().endsWith(callerKey));
        }
        EXPECT_EQ(b->rings, 0);
        EXPECT_FALSE(b->received.contains("RING"));
        EXPECT_FALSE(b->modem->carrier());

        // The receiver goes on: the right caller gets through on the same listening port.
        b->refusedCalls.clear();
        listCaller(callerKey);
        entry(*b, receiverKey);
        // A new modem on the same directory brings the same key, so what has changed is the list
        // and the pin, not the caller.
        auto good = caller();
        ASSERT_NO_FATAL_FAILURE(call(*good, *b));
    }
}

TEST_F(TlsCalls, ATlsCallerOnAPlainPortSendsNothing) {
    auto b = receiver(QStringLiteral("net:0"));
    auto a = caller();
    // The pin is the right one, so the missing tls on the receiver's port is the only thing left
    // to refuse.
    entry(*b, receiverKey);
    a->send("ATDT1001\r");
    // The plain modem rings and answers; what it hears from the caller is nothing of its data.
    ASSERT_TRUE(b->expect("\nRING\r\n"));
    b->send("ATA\r");
    ASSERT_TRUE(a->expect("\r\nNO CARRIER\r\n"));
    EXPECT_EQ(a->modem->lastDialRefusal().message,
              QStringLiteral("相手のポートは tls ではありません"));
    ASSERT_TRUE(b->expect("\r\nNO CARRIER\r\n"));
}

TEST_F(TlsCalls, AnAddressIsNotDialledOverTls) {
    auto b = receiver();
    auto a = caller();
    listCaller(callerKey);
    // A directly dialled address has no phone book line and so no fingerprint to compare the
    // receiver with.
    a->send("ATDT127.0.0.1:" + QByteArray::number(b->modem->listeningPort()) + "\r");
    ASSERT_TRUE(a->expect("\r\nNO CARRIER\r\n"));
    EXPECT_EQ(a->modem->lastDialRefusal().message,
              QStringLiteral("tls のポートではアドレスを直接ダイヤルできません"));
    EXPECT_TRUE(a->modem->lastDialRefusal().reason.contains(QStringLiteral("NETBOOK.DAT")));
    // The receiver heard of no call at all.
    a->send("AT\r");
    // The answer to AT shows that the caller's modem is back in command mode, and gives a stray
    // connection time to reach the receiver before its counters are checked.
    ASSERT_TRUE(a->expect("OK\r\n"));
    EXPECT_TRUE(b->refusedCalls.isEmpty());
    EXPECT_EQ(b->rings, 0);
}

TEST_F(TlsCalls, ABusyReceiverSaysSoInTheClear) {
    auto b = receiver();
    auto a = caller();
    listCaller(callerKey);
    entry(*b, receiverKey);
    ASSERT_NO_FATAL_FAILURE(call(*a, *b));
    // It shares the first caller's key and pin, so only the running call stands in its way. BUSY
    // is an ordinary result and must not be recorded as a refused call.
    auto second = caller();
    second->send("ATDT1001\r");
    ASSERT_TRUE(second->expect("\r\nBUSY\r\n"));
    EXPECT_TRUE(b->refusedCalls.isEmpty());
}

// A connection that never starts the handshake, or sends something else, is dropped: after the
// setup limit on the wait clock, or at once.
TEST_F(TlsCalls, ASilentOrForeignConnectionIsDroppedAndTheNextCallComes) {
    auto b = receiver();
    listCaller(callerKey);
    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), b->modem->listeningPort());
    // The receiver speaks first, with one line in the clear, before any handshake; reading it
    // proves that the connection was accepted.
    ASSERT_TRUE(WaitUntil([&] { return silent.canReadLine(); }));
    EXPECT_EQ(silent.readLine(), QByteArray("NETMODEM TLS\n"));
    // One millisecond past the limit is enough, and nobody waits the 20 seconds that the notice
    // names.
    clock.advance(TlsGate::kSetupLimitMs + 1);
    ASSERT_TRUE(WaitUntil([&] { return silent.state() == QAbstractSocket::UnconnectedState; }));
    ASSERT_EQ(b->refusedCalls.size(), 1);
    EXPECT_TRUE(b->refusedCalls[0].contains(QStringLiteral("20 秒のうちに")))
        << b->refusedCalls[0].toStdString();

    QTcpSocket foreign;
    foreign.connectToHost(QStringLiteral("127.0.0.1"), b->modem->listeningPort());
    ASSERT_TRUE(WaitUntil([&] { return foreign.canReadLine(); }));
    // The clock is not advanced this time, so the connection can only close because of what was
    // sent.
    foreign.write("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(WaitUntil([&] { return foreign.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(b->rings, 0);

    auto a = caller();
    entry(*b, receiverKey);
    ASSERT_NO_FATAL_FAILURE(call(*a, *b));
}

// A TLS client that is not a caller the receiver may take: one without a certificate, one that
// offers TLS 1.2 only. Neither rings, whatever it says after its handshake.
TEST_F(TlsCalls, ACallerWithoutACertificateOrWithAnOlderTlsNeverRings) {
    KeyProblem problem;
    const auto callerOwn = LoadOrMakeKey(callerDir.path(), &problem);
    ASSERT_TRUE(callerOwn);
    // Each row fails on one point only: the first offers the right protocol without a certificate,
    // the second brings the listed caller's certificate over the older protocol.
    const struct {
        const char* what;
        bool certificate;
        QSsl::SslProtocol protocol;
    } cases[] = {
        {"no certificate", false, QSsl::TlsV1_3OrLater},
        {"TLS 1.2", true, QSsl::TlsV1_2},
    };
    auto b = receiver();
    listCaller(callerKey);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        b->refusedCalls.clear();
        QSslSocket client;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setProtocol(c.protocol);
        // The client accepts whatever certificate the receiver shows, so it does not break off
        // itself and the refusal has to come from the receiver.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (c.certificate) {
            config.setLocalCertificate(callerOwn->certificate);
            config.setPrivateKey(callerOwn->key);
        }
        client.setSslConfiguration(config);
        client.connectToHost(QStringLiteral("127.0.0.1"), b->modem->listeningPort());
        ASSERT_TRUE(WaitUntil([&] { return client.canReadLine(); }));
        EXPECT_EQ(client.readLine(), QByteArray("NETMODEM TLS\n"));
        // In TLS 1.3 a client can finish its side of the handshake before the server has judged
        // its certificate. The call line may therefore really be sent, and it must not make the
        // receiver ring.
        QObject::connect(&client, &QSslSocket::encrypted, &client,
                         [&] { client.write(TlsGate::callLine()); });
        client.startClientEncryption();
        ASSERT_TRUE(WaitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
        ASSERT_TRUE(WaitUntil([&] { return !b->refusedCalls.isEmpty(); }));
        EXPECT_TRUE(b->refusedCalls[0].startsWith(QStringLiteral("着信を断りました: ")))
            << b->refusedCalls[0].toStdString();
        EXPECT_EQ(b->rings, 0);
    }
}

TEST_F(TlsCalls, AKeyOthersCanReadStopsBothSides) {
    const QByteArray key = QFile::encodeName(receiverDir.filePath(QLatin1String(kKeyFileName)));
    // The mode is changed after SetUp has made the key and before the modem is created, which then
    // opens no port at all.
    ASSERT_EQ(::chmod(key.constData(), 0644), 0);
    auto b = receiver();
    EXPECT_EQ(b->modem->listeningPort(), 0);
    EXPECT_TRUE(b->modem->listenError().contains(QStringLiteral("持ち主以外も読み書きできる")))
        << b->modem->listenError().toStdString();
    EXPECT_TRUE(b->modem->incomingCallNotes().isEmpty());

    const QByteArray callerKeyFile =
        QFile::encodeName(callerDir.filePath(QLatin1String(kKeyFileName)));
    ASSERT_EQ(::chmod(callerKeyFile.constData(), 0640), 0);
    // The receiver has no port to put into the entry, so the line is written by hand. The dial has
    // to fail over the caller's own key, whatever is at that address.
    Write(book(), "1001 127.0.0.1:9 " + receiverKey.toLatin1() + "\n");
    auto a = caller();
    a->send("ATDT1001\r");
    ASSERT_TRUE(a->expect("\r\nNO CARRIER\r\n"));
    EXPECT_EQ(a->modem->lastDialRefusal().message, QStringLiteral("このパソコンの鍵が使えません"));
}

TEST_F(TlsCalls, TheReceiverTellsItsFingerprintAndWhomItLetsIn) {
    const QString callers = receiverDir.filePath(QStringLiteral("CALLERS.DAT"));
    auto b = receiver();
    QStringList notes = b->modem->incomingCallNotes();
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[0], QStringLiteral("この WirePost の指紋: ") + receiverKey);
    EXPECT_TRUE(notes[1].contains(QStringLiteral("誰からの着信も受けません")));
    // One good line and one bad: the bad line is named by its number, and the good one still
    // counts. The same modem reports this without being created again.
    Write(callers, callerKey.toLatin1() + "\nSHA256:bad\n");
    notes = b->modem->incomingCallNotes();
    EXPECT_EQ(notes.mid(1),
              (QStringList{QStringLiteral("CALLERS.DAT の 2 行目が使えません: 指紋 SHA256:bad が"
                                          "誤っています (SHA256: で始まる 50 文字です)"),
                           QStringLiteral("着信を受ける相手: 1 (CALLERS.DAT)")}));
    // A plain modem has nothing to tell.
    EXPECT_TRUE(receiver(QStringLiteral("net:0"))->modem->incomingCallNotes().isEmpty());
}

}  // namespace
}  // namespace wp::test
