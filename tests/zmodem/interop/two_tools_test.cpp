// Two copies of the wirepost-zmodem tool over a socat pty: compressed file data when both offer
// it, plain when either side says --no-compression, and the files arrive identical each way.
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

// A source that does not open is left out silently; the caller's size check catches a result that
// is too short.
QByteArray SourceText() {
    QByteArray out;
    for (const char* name : {"/src/zmodem/sender.cpp", "/src/zmodem/receiver.cpp",
                             "/src/zmodem/decoder.cpp"}) {
        QFile f(QStringLiteral(WIREPOST_SOURCE_DIR) + name);
        if (f.open(QIODevice::ReadOnly)) out += f.readAll();
    }
    return out;
}

TEST(TwoTools, CompressedOrNotTheFilesArriveIdentical) {
    if (QStandardPaths::findExecutable("socat").isEmpty()) GTEST_SKIP() << "socat missing";
    ASSERT_TRUE(QFile::exists(kTool));
    const QByteArray text = SourceText();
    ASSERT_GT(text.size(), 10000);
    // Text, random, text and random in turns, and an empty file.
    const std::vector<std::pair<QString, QByteArray>> files = {
        {"text.txt", text},
        {"random.bin", Random(300000, 1)},
        {"mixed.bin", text + Random(50000, 2) + text},
        {"empty.txt", QByteArray()}};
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
        // A fresh directory for each case, so files received in an earlier case cannot satisfy the
        // comparison below.
        QTemporaryDir dir;
        ASSERT_TRUE(QDir().mkpath(dir.filePath("from")) && QDir().mkpath(dir.filePath("to")));
        QStringList sendArgs{"send"};
        sendArgs << c.senderOptions;
        for (const auto& [name, data] : files) {
            // Leaving the loop body closes the file, which flushes its data before the tool reads
            // it.
            QFile out(dir.filePath("from/" + name));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(data);
            sendArgs << out.fileName();
        }
        const QString line = dir.filePath("line");
        QProcess socat;
        socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // SYSTEM hands the line to a shell, hence the quotes around the paths; with no receiver
        // options the extra spaces are harmless.
        socat.start("socat", {"SYSTEM:exec '" + kTool + "' receive " + c.receiverOptions.join(' ') +
                                  " '" + dir.filePath("to") + "'",
                              "PTY,raw,echo=0,link=" + line});
        ASSERT_TRUE(socat.waitForStarted());
        // Waits up to 200 * 25 ms = 5 s for the link, since the sender needs it as its line.
        for (int i = 0; i < 200 && !QFile::exists(line); ++i) QThread::msleep(25);
        ASSERT_TRUE(QFile::exists(line));
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Both go right after the command, giving for example: send --line <dir>/line
        // --no-compression <files>.
        sendArgs.insert(1, "--line");
        sendArgs.insert(2, line);
        tool.start(kTool, sendArgs);
        ASSERT_TRUE(tool.waitForFinished(kRunLimitMs));
        EXPECT_EQ(tool.exitCode(), 0);
        // The receiver runs under socat, so its files are read only after socat has ended too.
        ASSERT_TRUE(socat.waitForFinished(kRunLimitMs));
        for (const auto& [name, data] : files) {
            QFile in(dir.filePath("to/" + name));
            // The open must succeed, so an empty file that never arrived fails here instead of
            // passing as equal.
            ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << name.toStdString();
            // Comparing inside EXPECT_TRUE makes a failure print the file's name, not its whole
            // contents.
            EXPECT_TRUE(in.readAll() == data) << name.toStdString();
        }
    }
}

}  // namespace
