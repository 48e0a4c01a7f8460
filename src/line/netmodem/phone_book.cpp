#include "line/netmodem/phone_book.h"

#include <QFile>

#include "core/cp932.h"
#include "core/globals.h"
#include "line/netmodem/dial_string.h"

namespace wp {

std::optional<NetAddress> LookUpNumber(const QByteArray& bookText, const QByteArray& number) {
    if (number.isEmpty()) return std::nullopt;
    for (const QByteArray& line : bookText.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || fields[0].startsWith('#')) continue;
        if (fields.size() > 2 && !fields[2].startsWith('#')) continue;
        if (NormalizeNumber(fields[0]) != number) continue;
        if (auto address = ParseHostPort(QString::fromLatin1(fields[1]))) return address;
    }
    return std::nullopt;
}

std::optional<NetAddress> LookUpNumberInFile(const QString& path, const QByteArray& number) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPhoneBookBytes) return std::nullopt;
    return LookUpNumber(file.read(kMaxPhoneBookBytes), number);
}

QString PhoneBookPath() {
    return ProgramDirPath() + QLatin1String(kPhoneBookFileName);
}

}  // namespace wp
