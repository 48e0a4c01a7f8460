// A new user's first calls without a window: every wrong input is refused at once with its
// cause, before anything is dialled, and the files arrive under the names they were sent with.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>

#include "copies.h"

namespace wp::testing {
namespace {

struct Ended {
    int code = -1;
    QString err;
};

// Runs the program to its end with `env` (the test's own when empty).
Ended RunProgram(const QStringList& args, const QProcessEnvironment& env = {}) {
    QProcess p;
    if (!env.isEmpty()) p.setProcessEnvironment(env);
    p.start(BuiltProgram("wirepost"), args);
    Ended run;
    if (!p.waitForFinished(kReadyLimitMs)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

class FirstCall : public ::testing::Test {
  protected:
    QString file(const QString& name, qint64 size = 10) {
        const QString path = files_.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(size));
        return path;
    }
    QStringList withDir(const QStringList& args) const {
        return QStringList{QStringLiteral("--dir"), programDir_.path()} + args;
    }

    QTemporaryDir files_, programDir_;
};

// Each wrong input: its exit code, the line that says why, and no dialling (which would show
// the call progress line).
TEST_F(FirstCall, WrongInputIsRefusedBeforeDiallingWithItsCause) {
    const QString small = file(QStringLiteral("small.txt"));
    QDir().mkpath(files_.filePath(QStringLiteral("somedir")));
    QFile huge(files_.filePath(QStringLiteral("huge.iso")));
    const bool sparse = huge.open(QIODevice::WriteOnly) && huge.resize(qint64(5) << 30);
    huge.close();
    const QString net = QStringLiteral("net:127.0.0.1:0");

    struct Case {
        QStringList args;
        int code;
        QString says;
    };
    std::vector<Case> cases = {
        {{"--send", small},
         64,
         QStringLiteral("--send に電話番号がありません (%1 はファイルです").arg(small)},
        {{"--send", "0312345678"}, 64, QStringLiteral("送信するファイルがありません")},
        {{"--receive-dir", files_.path()},
         64,
         QStringLiteral("--receive-dir は --receive と一緒に指定して下さい")},
        {{"--bogus"}, 64, QStringLiteral("不明な引数です: --bogus")},
        {{"--port", net, "--send", "127.0.0.1:9", files_.filePath("somedir")},
         64,
         QStringLiteral("理由: ディレクトリです")},
        {{"--port", net, "--send", "127.0.0.1:9", files_.filePath("nosuch.txt")},
         64,
         QStringLiteral("理由: そのファイルはありません")},
        {{"--port", net, "--send", "127.0.0.1:9", small, file(QStringLiteral("ab\rOFFLINE"))},
         64,
         QStringLiteral("理由: ファイル名に制御文字があります")},
    };
    // The number and the port, checked before dialling or at the port's opening.
    const std::vector<Case> lines = {
        {{"--port", net, "--send", "0312345678", small},
         64,
         QStringLiteral("理由: 0312345678 は NETBOOK.DAT にありません")},
        {{"--send", "friendpc", small},
         64,
         QStringLiteral("理由: friendpc はアドレスとしてポートがありません (例 friendpc:6401)")},
        {{"--port", "6402", "--send", "123", small},
         2,
         QStringLiteral(
             "通信ポートが誤っています\n理由: 6402 は装置でもネットワークモデムでもありません "
             "(ネットワークモデムは net:6402)")},
        {{"--port", "/dev/nonexistent", "--send", "123", small},
         2,
         QStringLiteral("通信ポートが誤っています\n理由: /dev/nonexistent: その装置はありません")},
    };
    cases.insert(cases.end(), lines.begin(), lines.end());
    if (sparse)
        cases.push_back({{"--port", net, "--send", "127.0.0.1:9", small, huge.fileName()},
                         64,
                         QStringLiteral("理由: 4 GiB 以上のファイルは送れません")});
    if (geteuid() != 0) {
        const QString locked = file(QStringLiteral("locked.txt"));
        QFile(locked).setPermissions(QFileDevice::Permissions());
        cases.push_back({{"--port", net, "--send", "127.0.0.1:9", locked},
                         64,
                         QStringLiteral("理由: 読めません: 読む権限がありません")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Ended run = RunProgram(withDir(c.args));
        EXPECT_EQ(run.code, c.code) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral("ダイヤルしています")))
            << run.err.toStdString();
    }
}

// An argument error is one line and a pointer to the help, not the whole usage.
TEST_F(FirstCall, AnArgumentErrorIsOneLineAndWhereToReadMore) {
    const Ended run = RunProgram({QStringLiteral("--send")});
    EXPECT_EQ(run.code, 64);
    EXPECT_EQ(run.err,
              QStringLiteral("wirepost: --send に電話番号がありません\n詳しくは --help\n"));
    for (const char* version : {"-v", "--version"}) {
        QProcess p;
        p.start(BuiltProgram("wirepost"), {QString::fromLatin1(version)});
        ASSERT_TRUE(p.waitForFinished(kReadyLimitMs));
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_TRUE(p.readAllStandardOutput().startsWith("wirepost ")) << version;
    }
}

TEST_F(FirstCall, WithoutADisplayTheWindowedProgramSaysHowToRunWithoutOne) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    const Ended run = RunProgram(withDir({}), env);
    EXPECT_EQ(run.code, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("画面がありません"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("--receive"))) << run.err.toStdString();
}

// Long and Japanese names arrive whole, extensions and all; a name with characters code page 932
// lacks is sent with them replaced and says so; the receive names the directory it stored in.
TEST_F(FirstCall, NamesArriveWholeInTheChosenReceiveDirectory) {
    const struct {
        const char* sent;
        const char* stored;
    } names[] = {
        {"報告書_2026年.txt", "報告書_2026年.txt"},
        {"holiday_photos_1.jpg", "holiday_photos_1.jpg"},
        {"holiday_photos_2.jpg", "holiday_photos_2.jpg"},
        {"résumé.txt", "r_sum_.txt"},
        {"photo😀.jpg", "photo_.jpg"},
    };
    QStringList paths;
    QStringList stored;
    for (const auto& n : names) {
        const QString path = files_.filePath(QString::fromUtf8(n.sent));
        WriteFile(path, RandomBytes(3000 + paths.size(), paths.size() + 1));
        paths << path;
        stored << QString::fromUtf8(n.stored);
    }
    QTemporaryDir chosen;
    const QString into = chosen.filePath(QStringLiteral("受信"));
    Copy receiver, sender;
    receiver.start({QStringLiteral("--receive"), QStringLiteral("--receive-dir"), into});
    ASSERT_TRUE(receiver.waitForOutput(QStringLiteral("送信側からのダイヤルを待っています")));
    sender.send(receiver.address(), paths);
    EXPECT_EQ(sender.finish(), 0) << sender.output().toStdString();
    EXPECT_EQ(receiver.finish(), 0) << receiver.output().toStdString();

    EXPECT_TRUE(sender.output().contains(QStringLiteral(
        "ファイル名の「é」はシフトJISにない文字のため「_」に置き換えて送ります: r_sum_.txt")))
        << sender.output().toStdString();
    for (qsizetype i = 0; i < paths.size(); ++i)
        EXPECT_EQ(ReadFile(into + QLatin1Char('/') + stored[i]), ReadFile(paths[i]))
            << stored[i].toStdString();
    stored.sort();
    EXPECT_EQ(Entries(into), stored);
    EXPECT_TRUE(Entries(receiver.receiveDir()).isEmpty());
    // The message box still shows the first 12 bytes, so the sizes stand in one column.
    EXPECT_TRUE(receiver.lines().contains(QStringLiteral("holiday_phot/3KB")))
        << receiver.output().toStdString();
    EXPECT_EQ(receiver.lines().value(receiver.lines().size() - 2),
              QStringLiteral("受信ファイルの保存先: ") + into + QLatin1Char('/'));
}

// A program directory whose name code page 932 cannot carry is used as it is.
TEST_F(FirstCall, AProgramDirectoryOfAnyNameReceives) {
    QTemporaryDir home;
    const QString dir = home.filePath(QString::fromUtf8("josé/wirepost"));
    const QByteArray data = RandomBytes(2000, 7);
    WriteFile(files_.filePath(QStringLiteral("a.txt")), data);
    QProcess receiver;
    receiver.setReadChannel(QProcess::StandardError);
    receiver.start(BuiltProgram("wirepost"),
                   {QStringLiteral("--dir"), dir, QStringLiteral("--port"),
                    QStringLiteral("net:127.0.0.1:0"), QStringLiteral("--receive")});
    QString err;
    quint16 port = 0;
    while (port == 0 && receiver.waitForReadyRead(kReadyLimitMs)) {
        err += QString::fromUtf8(receiver.readAllStandardError());
        port = ReportedPort(err);
    }
    ASSERT_NE(port, 0) << err.toStdString();
    Copy sender;
    sender.send(QStringLiteral("127.0.0.1:%1").arg(port),
                {files_.filePath(QStringLiteral("a.txt"))});
    EXPECT_EQ(sender.finish(), 0) << sender.output().toStdString();
    ASSERT_TRUE(receiver.waitForFinished(kReadyLimitMs));
    EXPECT_EQ(receiver.exitCode(), 0);
    EXPECT_EQ(ReadFile(dir + QStringLiteral("/DOWNLOAD/a.txt")), data);
}

}  // namespace
}  // namespace wp::testing

namespace wp::testing {
namespace {

// One call: the receiver waits, the sender sends `files`; both exit codes.
std::pair<int, int> Call(Copy& receiver, Copy& sender, const QStringList& files) {
    receiver.receive();
    if (!receiver.waitForOutput(QStringLiteral("送信側からのダイヤルを待っています")))
        return {-1, -1};
    sender.send(receiver.address(), files);
    const int sent = sender.finish();
    return {sent, receiver.finish()};
}

// The same send again after a call: a file the receiver already has, identical, is not sent
// again; a changed file of the same name comes whole beside it. Files keep their time.
TEST(Resend, AnIdenticalFileIsSkippedAChangedOneStoredBeside) {
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("small.txt"));
    const QByteArray first = RandomBytes(5000, 11);
    WriteFile(path, first);
    const QDateTime dated(QDate(2020, 5, 17), QTime(9, 30), Qt::UTC);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(dated, QFileDevice::FileModificationTime));
    }
    Copy receiver, sender;
    const QString stored = receiver.receiveDir() + QStringLiteral("small.txt");
    EXPECT_EQ(Call(receiver, sender, {path}), std::make_pair(0, 0))
        << receiver.output().toStdString();
    EXPECT_EQ(QFileInfo(stored).lastModified().toUTC(), dated);

    EXPECT_EQ(Call(receiver, sender, {path}), std::make_pair(0, 0))
        << receiver.output().toStdString();
    EXPECT_TRUE(receiver.output().contains(
        QStringLiteral("同じファイルが既にあるため受け取りませんでした: small.txt")))
        << receiver.output().toStdString();
    EXPECT_TRUE(sender.output().contains(
        QStringLiteral("相手に同じファイルが既にあるため送りませんでした: small.txt")))
        << sender.output().toStdString();
    EXPECT_EQ(Entries(receiver.receiveDir()), QStringList{QStringLiteral("small.txt")});

    // The same size, other bytes: the CRC tells them apart.
    QByteArray changed = first;
    changed[2500] = char(changed[2500] ^ 1);
    WriteFile(path, changed);
    EXPECT_EQ(Call(receiver, sender, {path}), std::make_pair(0, 0))
        << receiver.output().toStdString();
    EXPECT_EQ(ReadFile(stored), first);
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("small(1).txt")), changed);
    EXPECT_TRUE(receiver.output().contains(QStringLiteral("保存名:small(1).txt")))
        << receiver.output().toStdString();
}

}  // namespace
}  // namespace wp::testing

namespace wp::testing {
namespace {

// Any process that can reach the port can connect: a connection that never becomes a call of
// this program ends, and the receiver goes on to take the call it is there for.
TEST(StrayCall, AConnectionThatIsNoCallIsHungUpAndTheWaitGoesOn) {
    QTemporaryDir files;
    const QByteArray data = RandomBytes(4000, 21);
    WriteFile(files.filePath(QStringLiteral("a.txt")), data);
    Copy receiver, sender;
    receiver.receive();
    ASSERT_TRUE(receiver.waitForOutput(QStringLiteral("送信側からのダイヤルを待っています")));
    {
        QTcpSocket stray;
        stray.connectToHost(QHostAddress::LocalHost, receiver.port());
        ASSERT_TRUE(stray.waitForConnected(kReadyLimitMs));
        stray.write("GET / HTTP/1.0\r\n\r\n");
        // It hears the receiver's tag and leaves.
        while (!stray.readAll().contains("/HOST:") && stray.waitForReadyRead(kReadyLimitMs)) {
        }
    }
    ASSERT_TRUE(receiver.waitForOutput(QStringLiteral("次の着信を待ちます")))
        << receiver.output().toStdString();
    // The wait begins again, with the address it takes calls on.
    const qsizetype mark = receiver.output().lastIndexOf(QStringLiteral("次の着信を待ちます"));
    const QString waiting = QStringLiteral("送信側からのダイヤルを待っています");
    QElapsedTimer t;
    t.start();
    while (receiver.output().indexOf(waiting, mark) < 0 && t.elapsed() < kReadyLimitMs &&
           receiver.process().state() == QProcess::Running)
        receiver.waitForOutput(waiting + QStringLiteral("\n\n"), 100);  // reads what comes
    const quint16 port = ReportedPort(receiver.output(), mark);
    ASSERT_NE(port, 0) << receiver.output().toStdString();
    sender.send(QStringLiteral("127.0.0.1:%1").arg(port),
                {files.filePath(QStringLiteral("a.txt"))});
    EXPECT_EQ(sender.finish(), 0) << sender.output().toStdString();
    EXPECT_EQ(receiver.finish(), 0) << receiver.output().toStdString();
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("a.txt")), data);
}

}  // namespace
}  // namespace wp::testing
