/*
 * Builds fixed sample data, so that repeated runs show the same contents. The table kFiles feeds
 * both the files on disk and the progress figures, while the message text repeats its names and
 * sizes by hand and must be changed along with it. The functions share no other state and can be
 * called in any order.
 */
#include "scenes.h"

#include <QDir>
#include <QFile>

#include "core/cp932.h"
#include "core/dial_list.h"
#include "core/globals.h"

namespace screenshots {

namespace {

struct SampleFile {
    const char16_t* name;
    qint64 bytes;
};

// In the order they are listed and sent; the last one widens the size column.
const SampleFile kFiles[] = {
    {u"報告書.txt", 1025}, {u"data.bin", qint64{1234} * 1024},   {u"写真_001.jpg", 83 * 1024 + 17},
    {u"readme.txt", 0},    {u"video.mp4", qint64(12345) * 1024},
};

}  // namespace

// The screenshot run selects rows 0 and 1 of the dial lists, so keep at least two entries.
void WriteSampleDialList(const QString& programDir) {
    const QList<QPair<QString, QString>> people = {
        {QStringLiteral("山田　太郎"), QStringLiteral("03-1234-5678")},
        {QStringLiteral("大阪支店"), QStringLiteral("06-9876-5432")},
        {QStringLiteral("鈴木"), QStringLiteral("045-111-2222")},
        {QStringLiteral("Office PC"), QStringLiteral("0120-00-1111")},
    };
    QByteArray content;
    for (const auto& [name, number] : people) {
        content += wp::BuildDialEntry(wp::Sjis(name), wp::Sjis(number)) + wp::CRLF;
    }
    QFile file(programDir + QStringLiteral("/DIAL.DAT"));
    if (file.open(QIODevice::WriteOnly)) file.write(content);
}

QStringList CreateSampleFiles(const QString& dir) {
    // Both folders stay empty and are not among the returned paths.
    QDir().mkpath(dir + QStringLiteral("/資料"));
    QDir().mkpath(dir + QStringLiteral("/photos"));
    QStringList paths;
    for (const SampleFile& sample : kFiles) {
        const QString path = dir + QLatin1Char('/') + QString::fromUtf16(sample.name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.resize(sample.bytes);  // sparse: costs nothing
        paths << path;
    }
    return paths;
}

// Sizes are rounded up to whole KB, so 1025 bytes read 2KB, and the announced total adds the
// rounded sizes: 2 + 1,234 + 84 + 0 + 12,345 = 13,665. The address must stay the first line, as
// the waiting scene shows the text up to the first CR LF.
QByteArray SampleMessages() {
    // The receiving side's view; each name line holds the first 12 bytes of the name padded
    // with blanks, so its "/" stands in the 13th column.
    const QString text = QStringLiteral(
        "着信を待つアドレス: 192.168.100.200:65535\r\n"
        "\r\n接続しました。\r\n受信予定数:5\r\n受信予定サイズ:13,665KB\r\n"
        "報告書.txt  /2KB\r\n受信完了:\r\ndata.bin    /1,234KB\r\n受信完了:\r\n"
        "写真_001.jpg/84KB\r\n受信完了:\r\nreadme.txt  /0KB\r\n受信完了:\r\n"
        "video.mp4   /12,345KB\r\n");
    return wp::Sjis(text);
}

wp::CallFigures SampleProgress() {
    // Index of the last file, and also the number of files finished before it: 4 of 5.
    constexpr int kRunning = std::size(kFiles) - 1;
    wp::CallFigures call;
    call.active = true;
    call.sending = true;
    call.files = std::size(kFiles);
    call.filesDone = kRunning;
    call.fileOpen = true;
    call.fileName = QString::fromUtf16(kFiles[kRunning].name);
    call.file.running = true;
    call.file.size = kFiles[kRunning].bytes;
    call.file.bytes = call.file.size * 42 / 100;
    call.file.bytesPerSecond = 21402;  // "20.9KB/s"
    // Rounds up: 12,641,280 - 5,309,337 = 7,331,943 bytes left at 21,402 a second give 343
    // seconds.
    call.file.secondsLeft = (call.file.size - call.file.bytes + call.file.bytesPerSecond - 1) /
                            call.file.bytesPerSecond;
    call.total = 0;
    for (const SampleFile& sample : kFiles) call.total += sample.bytes;
    // The finished files in full plus the part of the running one: 1,349,650 + 5,309,337 =
    // 6,658,987 bytes.
    call.bytes = call.total - call.file.size + call.file.bytes;
    return call;
}

}  // namespace screenshots
