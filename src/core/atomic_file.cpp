// Whole-file replacement through QSaveFile: the content goes to a temporary file beside the
// target, is flushed to the disk and only then renamed over the old file, so the old file stays
// as it was until the new one is complete. Writing in place is never used as a fallback.
#include "core/atomic_file.h"

#include <QSaveFile>

namespace wp {

namespace {
qint64 faultAfterBytes = -1;
}  // namespace

void SetAtomicWriteFaultAfter(qint64 bytes) {
    faultAfterBytes = bytes;
}

bool WriteFileAtomically(const QString& path, const QByteArray& content, QString* error) {
    auto fail = [&](const QString& reason) {
        if (error) *error = reason;
        return false;
    };
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());

    const bool fault = faultAfterBytes >= 0 && faultAfterBytes < content.size();
    const qint64 toWrite = fault ? faultAfterBytes : content.size();
    if (file.write(content.constData(), toWrite) != toWrite) {
        QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (fault) {
        // What a full disk looks like half way: part of the content written, then an error.
        file.cancelWriting();
        return fail(QStringLiteral("simulated write failure after %1 bytes").arg(toWrite));
    }
    if (!file.commit()) return fail(file.errorString());
    return true;
}

}  // namespace wp
