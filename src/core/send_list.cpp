// The model of the main window's send list: entries, their kilobyte sizes and the total.
#include "core/send_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/cp932.h"
#include "core/text.h"

namespace wp {

namespace {

QByteArray SizeText(Long kb) {
    return FormatNumber(kb, "#,##0");
}

// Two names of one file in the sense of the file system: the same absolute path, letter case
// included (case.txt and CASE.TXT are two files here).
bool SamePath(const QString& a, const QString& b) {
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) ==
           QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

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

QByteArray SendList::EntryText(const QByteArray& pathCp932, Long kb, int column) {
    const QByteArray size = SizeText(kb);
    const QByteArray padding(qMax<qsizetype>(0, column - size.size()), ' ');
    return padding + size + "KB " + UpperAscii(pathCp932);
}

void SendList::AlignSizeColumn() {
    int column = kMinSizeColumn;
    for (const SendEntry& entry : entries_) {
        column = qMax(column, static_cast<int>(SizeText(entry.kb).size()));
    }
    if (column == sizeColumn_) return;
    sizeColumn_ = column;
    for (SendEntry& entry : entries_) {
        entry.text = EntryText(*ToCp932(entry.path), entry.kb, sizeColumn_);
    }
}

SendList::AddResult SendList::AddSendFile(const QString& path) {
    qint64 length = 0;
    if (!ReadableFileLength(path, &length)) return AddResult::NotFound;
    std::optional<QByteArray> pathCp932 = ToCp932(path);
    if (!pathCp932) return AddResult::NotRepresentable;
    // The name goes out in a line of the conversation: a CR or another control byte in it would
    // end that line early and send the rest as a line of its own.
    for (char c : *pathCp932)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return AddResult::NotRepresentable;

    SendEntry entry;
    entry.kb = KilobytesOf(length);
    entry.path = path;
    // The same file again, unless its size in kilobytes has changed since.
    for (const SendEntry& listed : entries_)
        if (listed.kb == entry.kb && SamePath(listed.path, entry.path)) return AddResult::Duplicate;
    entry.text = EntryText(*pathCp932, entry.kb, sizeColumn_);
    sumKB_ += entry.kb;
    totalKB_ = ClampToLong(sumKB_);
    const bool wider = SizeText(entry.kb).size() > sizeColumn_;
    entries_.push_back(std::move(entry));
    if (wider) AlignSizeColumn();
    return AddResult::Added;
}

void SendList::RemoveSendFile(int index) {
    if (index < 0 || index >= count()) return;
    sumKB_ -= entries_[index].kb;
    totalKB_ = ClampToLong(sumKB_);
    entries_.erase(entries_.begin() + index);
    AlignSizeColumn();
}

void SendList::Clear() {
    entries_.clear();
    sizeColumn_ = kMinSizeColumn;
    sumKB_ = 0;
    totalKB_ = 0;
}

QString SendList::ShowListTotalText() const {
    return QString::fromUtf8("（") + QString::number(count()) + QString::fromUtf8("ﾌｧｲﾙ　") +
           QString::fromLatin1(FormatNumber(totalKB_, "###,##0")) + QString::fromUtf8("KB）");
}

}  // namespace wp
