/*
 * Makes fixed sample data: two functions write files below a directory the caller names, two
 * return values built in memory. They share no state and need no order among themselves. Their
 * figures are tied together by hand, though: the sizes 1025, 1234 * 1024 and 83 * 1024 + 17 come
 * back in the message text, rounded up to KB, and in the progress sums, so change them together.
 */
#include "scenes.h"

#include <QDir>
#include <QFile>

#include "core/cp932.h"
#include "core/dial_list.h"
#include "core/globals.h"

namespace screenshots {

void WriteSampleDialList(const QString& programDir) {
    const QList<QPair<QString, QString>> people = {
        {QStringLiteral("山田　太郎"), QStringLiteral("03-1234-5678")},
        {QStringLiteral("大阪支店"), QStringLiteral("06-9876-5432")},
        {QStringLiteral("鈴木"), QStringLiteral("045-111-2222")},
        {QStringLiteral("Office PC"), QStringLiteral("0120-00-1111")},
    };
    QByteArray content;
    for (const auto& [name, number] : people) {
        // The last entry ends in CR LF too.
        content += wp::BuildDialEntry(wp::Sjis(name), wp::Sjis(number)) + wp::CRLF;
    }
    QFile file(programDir + QStringLiteral("/DIAL.DAT"));
    if (file.open(QIODevice::WriteOnly)) file.write(content);
}

QStringList CreateSampleFiles(const QString& dir) {
    // Also creates dir itself if needed; the two folders are not in the returned list.
    QDir().mkpath(dir + QStringLiteral("/資料"));
    QDir().mkpath(dir + QStringLiteral("/photos"));
    const QList<QPair<QString, qint64>> files = {
        {QStringLiteral("報告書.txt"), 1025},
        {QStringLiteral("data.bin"), 1234 * 1024},
        {QStringLiteral("写真_001.jpg"), 83 * 1024 + 17},
        {QStringLiteral("readme.txt"), 0},
        {QStringLiteral("video.mp4"), qint64(12345) * 1024},  // widens the size column
    };
    QStringList paths;
    for (const auto& [name, size] : files) {
        const QString path = dir + QLatin1Char('/') + name;
        QFile file(path);
        // Growing the empty file gives it its length without writing data.
        if (file.open(QIODevice::WriteOnly)) file.resize(size);
        paths << path;
    }
    return paths;
}

QByteArray SampleMessages() {
    // The receiving side's view during a transfer of four files; each name line holds the
    // first 12 bytes of the name padded with blanks, so its "/" stands in the 13th column.
    const QString text = QStringLiteral(
        "\r\n接続しました。\r\n受信予定数:4\r\n受信予定サイズ:1,325KB\r\n"
        "報告書.txt  /2KB\r\n受信完了:\r\ndata.bin    /1,234KB\r\n受信完了:\r\n"
        "ﾚﾎﾟｰﾄ.doc   /5KB\r\n受信完了:\r\n写真_001.jpg/84KB\r\n");
    // The announced total is the sum of the rounded sizes: 2 + 1,234 + 5 + 84 = 1,325 KB.
    return wp::Sjis(text);
}

wp::CallFigures SampleProgress() {
    wp::CallFigures call;
    call.active = true;
    call.files = 3;
    call.filesDone = 2;
    call.fileOpen = true;
    call.fileName = QStringLiteral("写真_001.jpg");
    call.file.running = true;
    call.file.size = 83 * 1024 + 17;
    // 85009 * 42 / 100 truncates to 35703, just under 42 %; the 10 extra bytes lift it to 35713,
    // just over.
    call.file.bytes = call.file.size * 42 / 100 + 10;
    call.file.bytesPerSecond = 3686;
    // The 1 rounds the time up: 49296 bytes left / 3686 gives 13, so 14 seconds.
    call.file.secondsLeft = (call.file.size - call.file.bytes) / call.file.bytesPerSecond + 1;
    // Two finished files plus the part of the open one.
    call.bytes = 1025 + 1234 * 1024 + call.file.bytes;
    call.total = 1025 + 1234 * 1024 + call.file.size;
    return call;
}

}  // namespace screenshots
