/*
 * Turns the figures of a running file into one display line. FileProgressText picks the parts that
 * are known and joins them with spaces, while the other functions each format one number.
 * KilobyteText, RateText and TimeLeftText raise negative input to zero, and all sums are done in
 * whole numbers.
 */
#include "transfer/progress_text.h"

#include <QStringList>

#include "core/text.h"
#include "transfer/call_progress.h"

namespace wp {

namespace {

QString Grouped(qint64 value) {
    return QString::fromLatin1(FormatNumber(value, "#,##0"));
}

QString Two(qint64 value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString KilobyteText(qint64 bytes) {
    // Adding 1023 rounds up: 1 and 1024 bytes give 1KB, 1025 give 2KB.
    return Grouped((std::max<qint64>(bytes, 0) + 1023) / 1024) + QStringLiteral("KB");
}

QString RateText(qint64 bytesPerSecond) {
    // Tenths of a kilobyte, rounded to nearest: 3686 gives 37372 / 1024 = 36, shown as 3.6KB/s.
    // From 1000 tenths the decimal is cut off.
    const qint64 tenths = (std::max<qint64>(bytesPerSecond, 0) * 10 + 512) / 1024;
    if (tenths < 1000) return QStringLiteral("%1.%2KB/s").arg(tenths / 10).arg(tenths % 10);
    return Grouped(tenths / 10) + QStringLiteral("KB/s");
}

QString TimeLeftText(qint64 seconds) {
    seconds = std::max<qint64>(seconds, 0);
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(Two(m), Two(s));
    return Two(m) + QLatin1Char(':') + Two(s);
}

QString FileProgressText(const zmodem::TransferFigures& file) {
    QStringList parts;
    const int percent = file.percent();
    if (percent >= 0) parts << QStringLiteral("%1%").arg(percent);
    parts << (file.size >= 0 ? KilobyteText(file.bytes) + QLatin1Char('/') + KilobyteText(file.size)
                             : KilobyteText(file.bytes));
    if (file.running && file.bytesPerSecond >= 0) {
        parts << RateText(file.bytesPerSecond);
        if (file.size >= 0)
            parts << QStringLiteral("残り ") + (file.secondsLeft >= 0
                                                    ? TimeLeftText(file.secondsLeft)
                                                    : QStringLiteral("--:--"));
    }
    return parts.join(QLatin1Char(' '));
}

}  // namespace wp
