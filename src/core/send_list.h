// The send list: one entry per file to send, with the text the list shows and the real path.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "core/globals.h"

namespace wp {

struct SendEntry {
    // Code page 932: the kilobyte size ("#,##0") right-aligned in the list's size column, "KB ",
    // then the full path with a-z upper-cased. For display only: nothing reads the path or the
    // size back out of it.
    QByteArray text;
    QString path;  // the path as chosen, for reading, sending and the duplicate test
    Long kb = 0;   // (length + 1023) / 1024, fixed when added
};

class SendList {
  public:
    static constexpr int kMinSizeColumn = 5;  // "9,999" fits

    enum class AddResult {
        Added,
        Duplicate,         // the same path with the same size is already listed: nothing changed
        NotFound,          // no such file, a directory, or unreadable
        NotRepresentable,  // the path holds characters code page 932 cannot carry
    };

    // Reads the file's length and appends its entry.
    AddResult AddSendFile(const QString& path);
    // Removes entry index (0-based); out of range does nothing.
    void RemoveSendFile(int index);
    void Clear();

    const std::vector<SendEntry>& entries() const { return entries_; }
    int count() const { return static_cast<int>(entries_.size()); }
    Long totalKB() const { return totalKB_; }
    // Characters of the size column: five, or as many as the widest size listed needs, so that
    // no size is ever cut. Every entry's text is aligned to it.
    int sizeColumn() const { return sizeColumn_; }

    // "（" + count + "ﾌｧｲﾙ　" + totalKB with "###,##0" + "KB）", as Unicode for display.
    QString ShowListTotalText() const;

    // Kilobyte size of a file of `length` bytes.
    static Long KilobytesOf(qint64 length);
    // The entry text for a path and its kilobyte size (code page 932), the size right-aligned
    // in `column` characters or as many as it needs.
    static QByteArray EntryText(const QByteArray& pathCp932, Long kb, int column = kMinSizeColumn);

  private:
    void AlignSizeColumn();

    int sizeColumn_ = kMinSizeColumn;
    std::vector<SendEntry> entries_;
    Long totalKB_ = 0;  // sumKB_, held at the largest Long when it is larger
    qint64 sumKB_ = 0;  // exact sum, so that removing gives back what adding took
};

}  // namespace wp
