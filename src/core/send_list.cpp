// The model of the main window's send list: entries, their kilobyte sizes and the total.
#include "core/send_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <limits>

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

// A regular file that can be opened for reading; otherwise the refusal and its reason. The
// type is tested first, so that a FIFO or a device is refused without being opened (opening a
// FIFO would block until a writer came).
SendList::AddResult ReadableFileLength(const QString& path, qint64* length, QString* why) {
    using R = SendList::AddResult;
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) {
        const int error = path.isEmpty() ? ENOENT : errno;
        *why = error == ENOENT || error == ENOTDIR
                   ? QStringLiteral("そのファイルはありません")
                   : QStringLiteral("読めません: ") + QString::fromLocal8Bit(std::strerror(error));
        return error == ENOENT || error == ENOTDIR ? R::NotFound : R::Unreadable;
    }
    if (S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("ディレクトリです (送れるのはファイルだけです)");
        return R::NotAFile;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = QStringLiteral("通常のファイルではありません");
        return R::NotAFile;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        *why = error == EACCES || error == EPERM
                   ? QStringLiteral("読めません: 読む権限がありません")
                   : QStringLiteral("読めません: ") + QString::fromLocal8Bit(std::strerror(error));
        return R::Unreadable;
    }
    ::close(fd);
    if (st.st_size > SendList::kLargestFile) {
        *why = QStringLiteral("4 GiB 以上のファイルは送れません");
        return R::TooLarge;
    }
    *length = st.st_size;
    return R::Added;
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
        entry.text = EntryText(ToCp932Replacing(entry.path, "_"), entry.kb, sizeColumn_);
    }
}

SendList::AddResult SendList::AddSendFile(const QString& path, QString* why) {
    QString reason;
    qint64 length = 0;
    const AddResult readable = ReadableFileLength(path, &length, &reason);
    if (why) *why = reason;
    if (readable != AddResult::Added) return readable;
    SendEntry entry;
    entry.name = ToCp932Replacing(QFileInfo(path).fileName(), "_", &entry.lacking);
    // The name goes out in a line of the conversation: a CR or another control byte in it would
    // end that line early and send the rest as a line of its own.
    for (char c : entry.name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            if (why) *why = QStringLiteral("ファイル名に制御文字があります");
            return AddResult::NotRepresentable;
        }
    }
    entry.kb = KilobytesOf(length);
    entry.path = path;
    // The same file again, unless its size in kilobytes has changed since.
    for (const SendEntry& listed : entries_)
        if (listed.kb == entry.kb && SamePath(listed.path, entry.path)) return AddResult::Duplicate;
    entry.text = EntryText(ToCp932Replacing(path, "_"), entry.kb, sizeColumn_);
    sumKB_ += entry.kb;
    totalKB_ = ClampToLong(sumKB_);
    const bool wider = SizeText(entry.kb).size() > sizeColumn_;
    entries_.push_back(std::move(entry));
    if (wider) AlignSizeColumn();
    return AddResult::Added;
}

QString SendList::ReplacedNameNotice(const SendEntry& entry) {
    return QStringLiteral(
               "ファイル名の「%1」はシフトJISにない文字のため「_」に置き換えて送ります: %2")
        .arg(entry.lacking, FromCp932(entry.name));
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
