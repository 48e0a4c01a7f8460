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
    // Code page 932: the file's name as the line announces it, each character code page 932
    // lacks replaced by "_" (the directory part is never sent, so it may hold any character).
    QByteArray name;
    QString lacking;  // the characters of the name that were replaced, each once
    Long kb = 0;      // (length + 1023) / 1024, fixed when added
};

class SendList {
  public:
    static constexpr int kMinSizeColumn = 5;  // "9,999" fits
    // ZMODEM carries positions in 32 bits: a larger file would fail in the middle of the call.
    static constexpr qint64 kLargestFile = 0xFFFFFFFF;

    enum class AddResult {
        Added,
        Duplicate,         // the same path with the same size is already listed: nothing changed
        NotFound,          // no such file
        NotAFile,          // a directory, a FIFO, a device
        Unreadable,        // it cannot be opened for reading
        TooLarge,          // more than kLargestFile bytes
        NotRepresentable,  // the name holds a control character, which would break its line
    };

    // Reads the file's length and appends its entry. Unless it was added (or was already
    // listed), *why says in a few words why not, for the user.
    AddResult AddSendFile(const QString& path, QString* why = nullptr);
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
    // The notice for an entry whose name was sent with characters replaced (entry.lacking not
    // empty), for the user: which characters, and the name the receiver will see.
    static QString ReplacedNameNotice(const SendEntry& entry);

  private:
    void AlignSizeColumn();

    int sizeColumn_ = kMinSizeColumn;
    std::vector<SendEntry> entries_;
    Long totalKB_ = 0;  // sumKB_, held at the largest Long when it is larger
    qint64 sumKB_ = 0;  // exact sum, so that removing gives back what adding took
};

}  // namespace wp
