// A receiving transfer, as the serial component runs it, fed what a broken or hostile sender
// could send. The first byte chooses how the rest is cut into reads and how much time passes
// between them; the rest is the sender's byte stream (a recorded session works as it is). After
// the stream, time runs on by a minute in 100 ms ticks: every transfer must have reached its end by
// then.
//
// Nothing may be written outside the receive directory; a failed transfer leaves in that
// directory at most the hidden partial kept for a later call (with a sound record of this
// file), a finished one leaves exactly the stored file in it; what one step hands
// back (output for the line, text for the screen) stays in proportion to what it was fed.
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "fuzz_common.h"
#include "zmodem/file_transfer.h"
#include "zmodem/partial_files.h"

namespace {

using wp::zmodem::FileTransfer;
using wp::zmodem::LineOptions;

constexpr qint64 kTickMs = 100;
constexpr qint64 kRunOutMs = 60'000;
// Headers, an abort sequence and a little more per step; text is at most what was fed.
constexpr qsizetype kOutputPerStep = 64 * 1024;

struct Run {
    std::unique_ptr<FileTransfer> transfer;
    qint64 now = 1'000'000;

    void drain(qsizetype fed) {
        QByteArray out = transfer->takeOutput(transfer->queueLimit());
        WP_FUZZ_CHECK(out.size() <= transfer->queueLimit());
        qsizetype total = out.size();
        while (!out.isEmpty() && total <= kOutputPerStep) {
            out = transfer->takeOutput(transfer->queueLimit());
            total += out.size();
        }
        WP_FUZZ_CHECK(total <= kOutputPerStep);
        (void)transfer->takePurgeRequest();
        WP_FUZZ_CHECK(transfer->takeText().size() <= fed + 64);
    }

    void tick() {
        now += kTickMs;
        transfer->onTick(now);
        drain(0);
    }
};

QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wp::fuzz::InitProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wp::fuzz::Input in(data, size);
    const std::uint8_t options = in.byte();
    const LineOptions line{!(options & 0x80)};

    const QString runDir = wp::fuzz::ScratchDir() + "/run";
    const QString recvDir = runDir + QString::fromUtf8("/受信");
    QDir(runDir).removeRecursively();
    QDir().mkpath(recvDir);

    Run run;
    QString error;
    run.transfer =
        FileTransfer::Receive(recvDir + QString::fromUtf8("/ファイル.txt"), &error, nullptr, line);
    WP_FUZZ_CHECK(run.transfer != nullptr);
    run.transfer->start(run.now);
    run.drain(0);

    // Reads of 1 to 64 bytes (or up to 4 KiB) a few ms apart, now and then a pause of seconds.
    std::uint32_t state = options * 2654435761u + 7;
    auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
    const qsizetype maxRead = (options & 0x40) ? 4096 : 64;
    while (!in.empty() && run.transfer->active()) {
        QByteArrayView bytes = in.take(1 + next() % maxRead);
        run.now += next() % 8;
        run.transfer->onReceived(bytes, run.now);
        run.drain(bytes.size());
        if (next() % 16 == 0) run.tick();
        if ((options & 0x20) && next() % 64 == 0) run.now += 1000 * (next() % 20);
    }
    for (qint64 waited = 0; waited < kRunOutMs && run.transfer->active(); waited += kTickMs)
        run.tick();

    // A sender silent for a minute has gone: the transfer must have ended, linger and all.
    const int status = run.transfer->status();
    WP_FUZZ_CHECK(status == 0 || status == -1);
    WP_FUZZ_CHECK(!run.transfer->active());
    const QString stored = run.transfer->storedPath();
    if (std::getenv("WIREPOST_FUZZ_TRACE"))
        std::fprintf(stderr, "status %d, %lld bytes, stored %s, error %s\n", status,
                     static_cast<long long>(run.transfer->bytesDone()), qPrintable(stored),
                     qPrintable(run.transfer->errorText()));
    run.transfer.reset();

    WP_FUZZ_CHECK(Entries(runDir) == QStringList{QString::fromUtf8("受信")});
    const QStringList files = Entries(recvDir);
    if (status == 0) {
        WP_FUZZ_CHECK(files.size() == 1);
        WP_FUZZ_CHECK(QFileInfo(stored).absolutePath() == QFileInfo(recvDir).absoluteFilePath());
        WP_FUZZ_CHECK(QFileInfo(stored).fileName() == files[0]);
    } else {
        WP_FUZZ_CHECK(files.size() <= 1);
        for (const QString& entry : files) {
            WP_FUZZ_CHECK(wp::zmodem::IsPartialFileName(QFile::encodeName(entry)));
            const int fd = ::open(QFile::encodeName(recvDir + u'/' + entry).constData(), O_RDONLY);
            wp::zmodem::PartialRecord record;
            WP_FUZZ_CHECK(fd >= 0 && wp::zmodem::ReadPartialRecord(fd, &record));
            WP_FUZZ_CHECK(record.name == QFile::encodeName(QString::fromUtf8("ファイル.txt")));
            WP_FUZZ_CHECK(QFileInfo(recvDir + u'/' + entry).size() >= record.verified);
            ::close(fd);
        }
    }
    return 0;
}
