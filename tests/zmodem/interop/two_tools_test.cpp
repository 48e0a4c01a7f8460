// Two copies of the wirepost-zmodem tool over a socat pty: compressed file data when both offer
// it, plain when either side says --no-compression, and the files arrive identical each way.
// The long text goes, compressed on this unpaced line, through the sender's packing ahead:
// regions read and packed on worker threads that wake the tool's loop.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <random>

namespace {

const QString kTool = QStringLiteral(WIREPOST_BINARY_DIR "/wirepost-zmodem");
// Milliseconds, granted separately to the sending tool and then to socat.
constexpr int kRunLimitMs = 120000;

// The same seed gives the same bytes on every run, so a failure can be repeated; such bytes hardly
// compress, unlike the source text.
QByteArray Random(qsizetype n, unsigned seed) {
    std::mt19937 gen(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (auto& c : out) c = char(gen());
    return out;
}

QByteArray SourceText() {
    QByteArray out;
    for (const char* name :
         {"/src/zmodem/sender.cpp", "/src/zmodem/receiver.cpp", "/src/zmodem/decoder.cpp"}) {
        QFile f(QStringLiteral(WIREPOST_SOURCE_DIR) + name);
        if (f.open(QIODevice::ReadOnly)) out += f.readAll();
    }
    return out;
}

// Words of the sources in a seeded random order, `n` bytes: it shrinks as text does, but not
// as a file that repeats itself.
QByteArray LongText(const QByteArray& text, qsizetype n, unsigned seed) {
    const QList<QByteArray> words = text.simplified().split(' ');
    std::mt19937 gen(seed);
    QByteArray out;
    out.reserve(n + 100);
    while (out.size() < n) {
        out += words[qsizetype(gen() % std::uint32_t(words.size()))];
        out += gen() % 8 ? ' ' : '\n';
    }
    return out.left(n);
}

TEST(TwoTools, CompressedOrNotTheFilesArriveIdentical) {
    if (QStandardPaths::findExecutable("socat").isEmpty()) GTEST_SKIP() << "socat missing";
    ASSERT_TRUE(QFile::exists(kTool));
    const QByteArray text = SourceText();
    ASSERT_GT(text.size(), 10000);
    // Text, random, text and random in turns, an empty file, and a long text.
    const std::vector<std::pair<QString, QByteArray>> files = {
        {"text.txt", text},
        {"random.bin", Random(300000, 1)},
        {"mixed.bin", text + Random(50000, 2) + text},
        {"empty.txt", QByteArray()},
        {"long.txt", LongText(text, 9 * 1024 * 1024 + 11, 3)}};
    const struct {
        const char* name;
        QStringList senderOptions, receiverOptions;
    } cases[] = {
        {"both compress", {}, {}},
        {"sender refuses", {"--no-compression"}, {}},
        {"receiver refuses", {}, {"--no-compression"}},
        {"no flow control", {"--no-flow-control"}, {"--no-flow-control"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(QDir().mkpath(dir.filePath("from")) && QDir().mkpath(dir.filePath("to")));
        QStringList sendArgs{"send"};
        sendArgs << c.senderOptions;
        for (const auto& [name, data] : files) {
            QFile out(dir.filePath("from/" + name));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(data);
            sendArgs << out.fileName();
        }
        const QString line = dir.filePath("line");
        QProcess socat;
        socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        socat.start("socat", {"SYSTEM:exec '" + kTool + "' receive " + c.receiverOptions.join(' ') +
                                  " '" + dir.filePath("to") + "'",
                              "PTY,raw,echo=0,link=" + line});
        ASSERT_TRUE(socat.waitForStarted());
        for (int i = 0; i < 200 && !QFile::exists(line); ++i) QThread::msleep(25);
        ASSERT_TRUE(QFile::exists(line));
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sendArgs.insert(1, "--line");
        sendArgs.insert(2, line);
        tool.start(kTool, sendArgs);
        ASSERT_TRUE(tool.waitForFinished(kRunLimitMs));
        EXPECT_EQ(tool.exitCode(), 0);
        ASSERT_TRUE(socat.waitForFinished(kRunLimitMs));
        for (const auto& [name, data] : files) {
            QFile in(dir.filePath("to/" + name));
            ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_TRUE(in.readAll() == data) << name.toStdString();
        }
    }
}

}  // namespace
