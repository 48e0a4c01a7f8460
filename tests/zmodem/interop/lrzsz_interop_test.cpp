// Our tool against lrzsz over a socat pty, both directions: sz -> wirepost-zmodem receive,
// wirepost-zmodem send -> rz. socat sits between lrzsz and the pty (-t0.05) because lrzsz
// flushes its terminal output as it exits, which on a pty would lose its last bytes.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <random>

namespace {

const QString kTool = QStringLiteral(WIREPOST_BINARY_DIR "/wirepost-zmodem");
constexpr int kRunLimitMs = 120000;

QByteArray RandomBytes(qsizetype n, unsigned seed) {
    std::mt19937 gen(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (auto& c : out) c = char(gen());
    return out;
}

// Every byte value many times, with the sequences that need care: ZDLE, XON/XOFF with both
// parities, CR after "@", "**" followed by ZDLE.
QByteArray EveryByteValue() {
    QByteArray out;
    for (int rep = 0; rep < 64; ++rep) {
        for (int c = 0; c < 256; ++c) out.append(char(c));
        out +=
            "@\r@\x8d**\x18"
            "B00\x18\x18\x18\x18\x18\x11\x13\x91\x93+++";
    }
    return out;
}

struct TestFile {
    QString name;
    QByteArray data;
};

std::vector<TestFile> Files() {
    std::vector<TestFile> files;
    for (qsizetype n : {0, 1, 1023, 1024, 1025, 100 * 1024, 5 * 1024 * 1024})
        files.push_back({QStringLiteral("random-%1.bin").arg(n), RandomBytes(n, unsigned(n) + 1)});
    files.push_back({QStringLiteral("every-byte.bin"), EveryByteValue()});
    files.push_back({QStringLiteral("日本語のファイル名.txt"), QByteArray("こんにちは\r\n")});
    return files;
}

bool HaveLrzsz() {
    return !QStandardPaths::findExecutable("sz").isEmpty() &&
           !QStandardPaths::findExecutable("rz").isEmpty() &&
           !QStandardPaths::findExecutable("socat").isEmpty();
}

class LrzszInterop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HaveLrzsz()) GTEST_SKIP() << "sz, rz or socat missing";
        ASSERT_TRUE(QFile::exists(kTool));
        ASSERT_TRUE(QDir().mkpath(dir_.filePath("from")) && QDir().mkpath(dir_.filePath("to")));
        for (const TestFile& f : files_) {
            QFile out(dir_.filePath("from/" + f.name));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(f.data);
        }
    }

    // Starts `peer` behind socat on a new pty, then our tool on that pty; waits for both.
    void run(const QString& peerShell, const QStringList& toolArgs) {
        const QString line = dir_.filePath("line");
        QProcess socat;
        socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        socat.start("socat", {"-t0.05", "SYSTEM:" + peerShell, "PTY,raw,echo=0,link=" + line});
        ASSERT_TRUE(socat.waitForStarted());
        // socat makes the link once the pty stands; a loaded machine may take its time.
        QElapsedTimer clock;
        clock.start();
        while (!QFile::exists(line) && clock.elapsed() < kRunLimitMs &&
               socat.state() != QProcess::NotRunning)
            QThread::msleep(25);
        ASSERT_TRUE(QFile::exists(line));
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args = toolArgs;
        args.insert(1, "--line");
        args.insert(2, line);
        tool.start(kTool, args);
        ASSERT_TRUE(tool.waitForFinished(kRunLimitMs));
        EXPECT_EQ(tool.exitCode(), 0);
        ASSERT_TRUE(socat.waitForFinished(kRunLimitMs));
    }

    void expectAllArrived() {
        for (const TestFile& f : files_) {
            QFile in(dir_.filePath("to/" + f.name));
            ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << f.name.toStdString();
            EXPECT_TRUE(in.readAll() == f.data) << f.name.toStdString();
        }
    }

    QString quotedSources() const {
        QString list;
        for (const TestFile& f : files_) list += " 'from/" + f.name + "'";
        return list;
    }

    QTemporaryDir dir_;
    std::vector<TestFile> files_ = Files();
};

TEST_F(LrzszInterop, SzToOurReceiver) {
    run("cd '" + dir_.path() + "' && exec sz -q" + quotedSources(),
        {"receive", dir_.filePath("to")});
    expectAllArrived();
}

TEST_F(LrzszInterop, SzWithEightKilobyteBlocksToOurReceiver) {
    run("cd '" + dir_.path() + "' && exec sz -q -8" + quotedSources(),
        {"receive", dir_.filePath("to")});
    expectAllArrived();
}

// With every control character escaped, sz announces itself with a hex ZSINIT and its data.
TEST_F(LrzszInterop, SzEscapingControlCharactersToOurReceiver) {
    run("cd '" + dir_.path() + "' && exec sz -q -e" + quotedSources(),
        {"receive", dir_.filePath("to")});
    expectAllArrived();
}

TEST_F(LrzszInterop, OurSenderToRz) {
    QStringList args{"send"};
    for (const TestFile& f : files_) args << dir_.filePath("from/" + f.name);
    run("cd '" + dir_.filePath("to") + "' && exec rz -q -y", args);
    expectAllArrived();
}

// The same over a line that holds every byte back 100 ms each way: lrzsz behind socat on a
// TCP port, wirepost-faultline --delay-ms 100 in front of it, and socat joining our tool's pty
// to the relay. Each program picks its own port and reports it.
class LrzszInteropDelayed : public LrzszInterop {
  protected:
    void SetUp() override {
        files_ = {{QStringLiteral("small.bin"), RandomBytes(3000, 7)},
                  {QStringLiteral("every-byte.bin"), EveryByteValue()},
                  {QStringLiteral("large.bin"), RandomBytes(2 * 1024 * 1024, 8)}};
        LrzszInterop::SetUp();
        if (IsSkipped()) return;
        relay_ = QStringLiteral(WIREPOST_BINARY_DIR "/wirepost-faultline");
        ASSERT_TRUE(QFile::exists(relay_));
    }

    // Reads `process`'s channel until a line matches `pattern`; returns the port it captured.
    static int PortFrom(QProcess& process, const QRegularExpression& pattern) {
        QByteArray seen;
        for (int i = 0; i < 200; ++i) {
            process.waitForReadyRead(50);
            seen += process.readAll();
            const auto m = pattern.match(QString::fromLatin1(seen));
            if (m.hasMatch()) return m.captured(1).toInt();
        }
        return 0;
    }

    void runDelayed(const QString& peerShell, const QStringList& toolArgs) {
        QProcess peer;
        peer.setProcessChannelMode(QProcess::MergedChannels);
        peer.start("socat",
                   {"-d", "-d", "-t0.05", "TCP-LISTEN:0,bind=127.0.0.1", "SYSTEM:" + peerShell});
        ASSERT_TRUE(peer.waitForStarted());
        const int peerPort = PortFrom(peer, QRegularExpression("listening on .*:(\\d+)"));
        ASSERT_GT(peerPort, 0);
        QProcess relay;
        relay.start(relay_, {"--listen", "0", "--connect",
                             QStringLiteral("127.0.0.1:%1").arg(peerPort), "--delay-ms", "100"});
        ASSERT_TRUE(relay.waitForStarted());
        const int relayPort = PortFrom(relay, QRegularExpression("listening .*:(\\d+)"));
        ASSERT_GT(relayPort, 0);
        const QString line = dir_.filePath("line");
        QProcess bridge;
        bridge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bridge.start("socat", {"PTY,raw,echo=0,link=" + line,
                               QStringLiteral("TCP:127.0.0.1:%1").arg(relayPort)});
        ASSERT_TRUE(bridge.waitForStarted());
        for (int i = 0; i < 200 && !QFile::exists(line); ++i) QThread::msleep(25);
        ASSERT_TRUE(QFile::exists(line));
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args = toolArgs;
        args.insert(1, "--line");
        args.insert(2, line);
        tool.start(kTool, args);
        ASSERT_TRUE(tool.waitForFinished(kRunLimitMs));
        EXPECT_EQ(tool.exitCode(), 0);
        ASSERT_TRUE(peer.waitForFinished(kRunLimitMs));
        bridge.terminate();
        relay.terminate();
        bridge.waitForFinished();
        relay.waitForFinished();
    }

    QString relay_;
};

TEST_F(LrzszInteropDelayed, SzToOurReceiver) {
    runDelayed("cd '" + dir_.path() + "' && exec sz -q" + quotedSources(),
               {"receive", dir_.filePath("to")});
    expectAllArrived();
}

TEST_F(LrzszInteropDelayed, OurSenderToRz) {
    QStringList args{"send"};
    for (const TestFile& f : files_) args << dir_.filePath("from/" + f.name);
    runDelayed("cd '" + dir_.filePath("to") + "' && exec rz -q -y", args);
    expectAllArrived();
}

}  // namespace
