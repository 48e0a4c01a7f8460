// Two copies calling over tls ports: the caller the receiver lists, with the receiver pinned,
// delivers its files; every other call is refused before a byte of a file moves, each side
// says why (with the fingerprint the other side must add), and the receiver goes on waiting.
#include "tls_copies.h"

namespace wp::testing {
namespace {

// Runs WirePost itself as separate processes and judges it by exit codes, printed lines and
// received files. A TlsPair holds a sending and a receiving copy; introduce() prepares them so
// that the receiver lists the sender, and a test then spoils what it wants to see refused. The
// receiver must be waiting before pin() can write its address into the sender's phone book, so the
// order is introduce, options, answer, pin, send, finish. An exit code of 0 stands for delivery, 2
// for a failed call or an unusable key, and 64 for an address dialled on a tls port.
QString Work(const QTemporaryDir& dir, const char* name) {
    return dir.path() + QLatin1Char('/') + QString::fromUtf8(name);
}

TEST(TlsCalls, FingerprintIsPrintedAloneAndTheKeyIsTheOwnersOnly) {
    QTemporaryDir dir;
    // The first run in an empty directory has to make the key. The pattern allows one line and
    // nothing else, so a script can use the output as it is.
    const Ended first =
        RunWirePost({QStringLiteral("--dir"), dir.path(), QStringLiteral("--fingerprint")});
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^SHA256:[A-Za-z0-9+/]{43}\\n$"))
                    .match(first.out)
                    .hasMatch())
        << first.out.toStdString();
    struct stat st {};
    ASSERT_EQ(
        ::stat(QFile::encodeName(dir.filePath(QStringLiteral("WIREPOST.KEY"))).constData(), &st),
        0);
    // Only the permission bits are compared: the owner may read and write, group and others get
    // nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const Ended again =
        RunWirePost({QStringLiteral("--dir"), dir.path(), QStringLiteral("--fingerprint")});
    // The same text from a second process shows that the key was stored and loaded again, not made
    // afresh.
    EXPECT_EQ(again.out, first.out);
    // The window, the receiver and the sender of the directory are the same copy: a receiver
    // waiting there shows the same fingerprint, and --fingerprint still answers beside it.
    Copy receiver;
    receiver.setModemOptions(QStringLiteral(",tls"));
    // Asked before the receiver starts, so the key exists by then and the receiver has to show
    // that one.
    const QString key = FingerprintOf(receiver.dir());
    receiver.receive();
    ASSERT_TRUE(receiver.waitForOutput(kWaiting)) << receiver.output().toStdString();
    EXPECT_TRUE(Said(receiver.lines(), QStringLiteral("この WirePost の指紋: ") + key))
        << receiver.output().toStdString();
    EXPECT_EQ(FingerprintOf(receiver.dir()), key);
    // No call is coming, so the waiting receiver would not end by itself.
    receiver.process().terminate();
    receiver.finish();
}

TEST(TlsCalls, TheListedCallerDeliversItsFiles) {
    QTemporaryDir files;
    // One short file and one of 716,800 bytes, so the call carries more than a single small piece
    // and has to go on from one file to the next.
    const QByteArray a = RandomBytes(3000, 1), b = RandomBytes(700 * 1024, 2);
    WriteFile(Work(files, "A.TXT"), a);
    WriteFile(Work(files, "B.DOC"), b);
    TlsPair pair;
    ASSERT_TRUE(pair.introduce());
    ASSERT_TRUE(pair.answer()) << pair.shown();
    EXPECT_TRUE(Said(pair.receiver().lines(), QStringLiteral("着信を受ける相手: 1 (CALLERS.DAT)")))
        << pair.shown();
    // The address is known only once the receiver is waiting, so this cannot come before answer().
    pair.pin(pair.receiver().address(), pair.receiverKey());
    pair.send({Work(files, "A.TXT"), Work(files, "B.DOC")});
    EXPECT_EQ(pair.sender().finish(), 0) << pair.shown();
    EXPECT_EQ(pair.receiver().finish(), 0) << pair.shown();
    EXPECT_EQ(ReadFile(pair.receiver().receiveDir() + QStringLiteral("A.TXT")), a);
    EXPECT_EQ(ReadFile(pair.receiver().receiveDir() + QStringLiteral("B.DOC")), b);
    EXPECT_TRUE(pair.sender().output().contains(QStringLiteral("ファイル送信が完了しました。")));
}

// Each refused call: the sender gives up with exit 2 and the lines that say why; nothing
// arrives; the receiver shows the refusal (with the caller's fingerprint when it does not know
// it) and keeps waiting, and the call made right then gets through to the same receiver.
TEST(TlsCalls, EveryOtherCallIsRefusedAndTheReceiverWaitsOn) {
    enum class Fix { ListCaller, PinReceiver, CallerTls, ReceiverTls };
    // With pinned false, pin is written as it stands, and "" gives an entry without a fingerprint.
    // In senderSays %2 becomes the sender's fingerprint and %3 the receiver's. An empty
    // receiverSays leaves the receiver's words unchecked, but the row still has to receive nothing
    // and go on waiting.
    const struct Case {
        const char* what;
        bool listed;
        bool pinned;  // with the receiver's fingerprint (else: pin below)
        const char* pin;
        bool senderTls, receiverTls;
        QStringList senderSays;
        QStringList receiverSays;  // with %1 for the sender's fingerprint
    } cases[] = {
        {"unlisted caller",
         false,
         true,
         "",
         true,
         true,
         {QStringLiteral("受信側が呼び出しを断りました"),
          QStringLiteral("理由: 受信側の CALLERS.DAT に、このパソコンの指紋 %2 がないようです "
                         "(相手に伝えて、加えてもらって下さい)")},
         {QStringLiteral("着信を断りました: CALLERS.DAT にない相手です"),
          QStringLiteral("相手の指紋: %1")}},
        {"no fingerprint in NETBOOK.DAT",
         true,
         false,
         "",
         true,
         true,
         {QStringLiteral("受信側の鍵を確かめられないため、何も送らずに呼び出しをやめました"),
          QStringLiteral("理由: NETBOOK.DAT の 1001 の行に受信側の指紋がありません"),
          QStringLiteral("受信側の指紋: %3"),
          QStringLiteral("受信側に電話などでこの指紋を確かめ、同じなら NETBOOK.DAT の 1001 の行の "
                         "3 列目に書いて下さい")},
         {}},
        {"another fingerprint in NETBOOK.DAT",
         true,
         false,
         "SHA256:u0mN0o3l4dZc0zG6r3cJ0f5vG0mJkq8Zr2qzv3a7Yc4",
         true,
         true,
         {QStringLiteral("受信側の鍵が NETBOOK.DAT の指紋と違うため、何も送らずに呼び出しをやめ"
                         "ました"),
          QStringLiteral("受信側の指紋: %3")},
         {}},
        {"plain caller on a tls port",
         true,
         true,
         "",
         false,
         true,
         {QStringLiteral("相手のポートは tls です")},
         {QStringLiteral("着信を断りました: 相手は暗号化の手順を終えずに切断しました (相手のポ"
                         "ートに tls がないかもしれません)")}},
        {"tls caller on a plain port",
         true,
         true,
         "",
         true,
         false,
         {QStringLiteral("相手のポートは tls ではありません")},
         {QStringLiteral("WirePost からの呼び出しではありませんでした。次の着信を待ちます")}},
    };
    QTemporaryDir files;
    const QByteArray data = RandomBytes(200 * 1024, 3);
    WriteFile(Work(files, "DATA.BIN"), data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new pair for each row brings new keys and directories, so no list or pin carries over
        // from the row before.
        TlsPair pair;
        ASSERT_TRUE(pair.introduce());
        // introduce() has already listed the sender; this overwrites the list with a valid
        // fingerprint of somebody else.
        if (!c.listed)
            pair.listCaller(QStringLiteral("SHA256:u0mN0o3l4dZc0zG6r3cJ0f5vG0mJkq8Zr2qzv3a7Yc4"));
        // The receiver takes its options when answer() starts it and keeps them for the whole row.
        // The sender is started anew for each send, so its options can change later.
        pair.sender().setModemOptions(c.senderTls ? QStringLiteral(",tls") : QString());
        pair.receiver().setModemOptions(c.receiverTls ? QStringLiteral(",tls") : QString());
        ASSERT_TRUE(pair.answer()) << pair.shown();
        pair.pin(pair.receiver().address(),
                 c.pinned ? pair.receiverKey() : QString::fromLatin1(c.pin));
        pair.send({Work(files, "DATA.BIN")});
        EXPECT_EQ(pair.sender().finish(), 2) << pair.shown();
        for (const QString& line : c.senderSays) {
            // The markers are replaced by name because arg() fills the lowest number present: in a
            // line with only %3 the first arg() would put the sender's fingerprint where the
            // receiver's belongs.
            const QString expected = QString(line)
                                         .replace(QLatin1String("%2"), pair.senderKey())
                                         .replace(QLatin1String("%3"), pair.receiverKey());
            EXPECT_TRUE(Said(pair.sender().lines(), expected))
                << expected.toStdString() << pair.shown();
        }
        EXPECT_TRUE(pair.sender().output().contains(QStringLiteral("接続できませんでした。")));
        for (const QString& line : c.receiverSays) {
            const QString expected = QString(line).replace(QLatin1String("%1"), pair.senderKey());
            // The receiver is still running and may print its refusal after the sender has ended,
            // so its output is waited for. The sender's is complete once finish() has returned.
            EXPECT_TRUE(pair.receiver().waitForOutput(expected))
                << expected.toStdString() << pair.shown();
        }
        EXPECT_FALSE(pair.receiver().output().contains(QStringLiteral("受信予定数")))
            << pair.shown();
        EXPECT_TRUE(Entries(pair.receiver().receiveDir()).isEmpty()) << pair.shown();
        // Checked before the second call: a receiver that had given up after the refusal would
        // make that call fail for another reason.
        ASSERT_EQ(pair.receiver().process().state(), QProcess::Running) << pair.shown();

        // Put right: the same receiver takes the call.
        pair.listCaller(pair.senderKey());
        pair.sender().setModemOptions(QStringLiteral(",tls"));
        // The receiver keeps running with the options it was started with, so it is the sender
        // that adapts: a receiver without tls is called without tls. The list written just above
        // takes effect in the same receiver process, without a restart.
        if (!c.receiverTls) {
            pair.pin(pair.receiver().address(), pair.receiverKey());
            pair.sender().setModemOptions(QString());
        } else {
            pair.pin(pair.receiver().address(), pair.receiverKey());
        }
        pair.send({Work(files, "DATA.BIN")});
        EXPECT_EQ(pair.sender().finish(), 0) << pair.shown();
        // This time the receiver ends by itself, with 0, because a call has delivered its file.
        EXPECT_EQ(pair.receiver().finish(), 0) << pair.shown();
        EXPECT_EQ(ReadFile(pair.receiver().receiveDir() + QStringLiteral("DATA.BIN")), data);
    }
}

TEST(TlsCalls, AnAddressIsNotDialledOnATlsPort) {
    QTemporaryDir files;
    WriteFile(Work(files, "A.TXT"), "a");
    TlsPair pair;
    ASSERT_TRUE(pair.introduce());
    ASSERT_TRUE(pair.answer()) << pair.shown();
    // The address takes the place of a phone book number here, and pin() is left out on purpose.
    pair.sender().send(pair.receiver().address(), {Work(files, "A.TXT")});
    // Not the 2 of a refused call: the request itself is turned down before anything is dialled,
    // which is why the receiver below has nothing to report.
    EXPECT_EQ(pair.sender().finish(), 64) << pair.shown();
    EXPECT_TRUE(Said(
        pair.sender().lines(),
        QStringLiteral("理由: tls のポートではアドレスを直接ダイヤルできません (受信側の鍵を確か"
                       "めるため、NETBOOK.DAT に「番号 アドレス 指紋」の行を加えて、その番号を"
                       "ダイヤルして下さい)")))
        << pair.shown();
    EXPECT_FALSE(pair.receiver().output().contains(QStringLiteral("着信を断りました")));
    pair.receiver().process().terminate();
    pair.receiver().finish();
}

// A key file that others can read, or that is no key, stops the side it belongs to with the
// reason, whichever side that is; the key file stays as it was, and nothing arrives.
TEST(TlsCalls, AKeyThatCannotBeUsedStopsItsSide) {
    const QString damaged = QStringLiteral(
        " は鍵として読めません (壊れています。消すと次に新しい鍵が作られますが、指紋が変わるので"
        "相手に知らせて下さい)");
    // A row either changes the mode of a sound key or, with mode 0, spoils its content: truncate
    // keeps the first 60 bytes, and a content that is not empty replaces the key. Both kinds are
    // tried on the sender and on the receiver.
    const struct Case {
        const char* what;
        bool receiverSide;
        mode_t mode;         // 0: the content below instead
        QByteArray content;  // "": keep the key, cut to half when truncate
        bool truncate;
        QString reason;  // after the key's path
    } cases[] = {
        {"receiver key readable by others",
         true,
         0644,
         {},
         false,
         QStringLiteral(" は持ち主以外も読み書きできるようになっています")},
        {"sender key readable by the group",
         false,
         0640,
         {},
         false,
         QStringLiteral(" は持ち主以外も読み書きできるようになっています")},
        {"receiver key truncated", true, 0, {}, true, damaged},
        {"sender key garbage", false, 0, "not a key\n", false, damaged},
    };
    QTemporaryDir files;
    WriteFile(Work(files, "A.TXT"), RandomBytes(5000, 4));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsPair pair;
        ASSERT_TRUE(pair.introduce());
        // A reference to the copy that gets the bad key; the other one keeps its good key, so the
        // failure has to show on this side.
        Copy& side = c.receiverSide ? pair.receiver() : pair.sender();
        const QString key = side.dir() + QStringLiteral("WIREPOST.KEY");
        if (c.mode != 0) SetMode(key, c.mode);
        if (c.truncate) WriteText(key, ReadFile(key).left(60));
        if (!c.content.isEmpty()) WriteText(key, c.content);
        // Taken after the damage. The comparison at the end thus shows that the program neither
        // repairs nor replaces a key it cannot use, since a new key would silently change the
        // fingerprint others have pinned.
        const QByteArray keyBefore = ReadFile(key);
        const QString reason = QStringLiteral("このパソコンの鍵が使えません: ") + key + c.reason;
        if (c.receiverSide) {
            pair.receiver().receive();
            // The receiver never starts to wait and ends by itself, so it needs no terminate() as
            // in the other branch.
            EXPECT_EQ(pair.receiver().finish(), 2) << pair.shown();
            EXPECT_TRUE(Said(pair.receiver().lines(), QStringLiteral("着信を待てません")))
                << pair.shown();
            EXPECT_TRUE(pair.receiver().output().contains(QStringLiteral("理由: ") + reason))
                << pair.shown();
        } else {
            // The receiver is sound and waits as usual. The sender must stop over its own key
            // before it reaches it, so the receiver reports no refused call and has to be stopped
            // by hand.
            ASSERT_TRUE(pair.answer()) << pair.shown();
            pair.pin(pair.receiver().address(), pair.receiverKey());
            pair.send({Work(files, "A.TXT")});
            EXPECT_EQ(pair.sender().finish(), 2) << pair.shown();
            EXPECT_TRUE(Said(pair.sender().lines(), QStringLiteral("このパソコンの鍵が使えません")))
                << pair.shown();
            EXPECT_TRUE(pair.sender().output().contains(QStringLiteral("理由: ") + key + c.reason))
                << pair.shown();
            EXPECT_FALSE(pair.receiver().output().contains(QStringLiteral("着信を断りました")));
            pair.receiver().process().terminate();
            pair.receiver().finish();
        }
        EXPECT_TRUE(Entries(pair.receiver().receiveDir()).isEmpty()) << pair.shown();
        EXPECT_EQ(ReadFile(key), keyBefore);
        // --fingerprint meets the same bad key and fails too. Standard output stays empty and the
        // reason goes to standard error, so a script cannot take an error text for a fingerprint.
        const Ended fingerprint =
            RunWirePost({QStringLiteral("--dir"), side.dir(), QStringLiteral("--fingerprint")});
        EXPECT_EQ(fingerprint.code, 2);
        EXPECT_TRUE(fingerprint.out.isEmpty());
        EXPECT_TRUE(fingerprint.err.contains(c.reason)) << fingerprint.err.toStdString();
    }
}

}  // namespace
}  // namespace wp::testing
