// The model of the main window's send list: entries, their kilobyte sizes and the total.
#include "core/send_list.h"

#include <QFile>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/cp932.h"
#include "core/text.h"

namespace wp {

namespace {

constexpr int kSizeColumn = 5;

// A regular file that can be opened for reading. The type is tested first, so that a FIFO or a
// device is refused without being opened (opening a FIFO would block until a writer came).
bool ReadableFileLength(const QString& path, qint64* length) {
    std::error_code ec;
    const std::filesystem::path native(QFile::encodeName(path).toStdString());
    if (!std::filesystem::is_regular_file(native, ec) || ec) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    *length = file.size();
    return true;
}

Long ClampToLong(qint64 value) {
    return static_cast<Long>(qMin<qint64>(value, std::numeric_limits<Long>::max()));
}

}  // namespace

Long SendList::KilobytesOf(qint64 length) {
    if (length <= 0) return 0;
    return ClampToLong(length / 1024 + (length % 1024 != 0 ? 1 : 0));
}

QByteArray SendList::EntryText(const QByteArray& pathCp932, Long kb) {
    // Right-aligned in five characters; a larger size keeps only its last five.
    QByteArray size = QByteArray(kSizeColumn - 1, ' ') + FormatNumber(kb, "#,##0");
    return size.right(kSizeColumn) + "KB " + UpperAscii(pathCp932);
}

SendList::AddResult SendList::AddSendFile(const QString& path) {
    qint64 length = 0;
    if (!ReadableFileLength(path, &length)) return AddResult::NotFound;
    std::optional<QByteArray> pathCp932 = ToCp932(path);
    if (!pathCp932) return AddResult::NotRepresentable;

    SendEntry entry;
    entry.kb = KilobytesOf(length);
    entry.text = EntryText(*pathCp932, entry.kb);
    entry.path = path;
    for (const SendEntry& listed : entries_)
        if (listed.text == entry.text) return AddResult::Duplicate;
    sumKB_ += entry.kb;
    totalKB_ = ClampToLong(sumKB_);
    entries_.push_back(std::move(entry));
    return AddResult::Added;
}

void SendList::RemoveSendFile(int index) {
    if (index < 0 || index >= count()) return;
    sumKB_ -= entries_[index].kb;
    totalKB_ = ClampToLong(sumKB_);
    entries_.erase(entries_.begin() + index);
}

void SendList::Clear() {
    entries_.clear();
    sumKB_ = 0;
    totalKB_ = 0;
}

QString SendList::ShowListTotalText() const {
    return QString::fromUtf8("（") + QString::number(count()) + QString::fromUtf8("ﾌｧｲﾙ　") +
           QString::fromLatin1(FormatNumber(totalKB_, "###,##0")) + QString::fromUtf8("KB）");
}

}  // namespace wp
