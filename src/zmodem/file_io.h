// The engine's only contact with files: a source it reads the sent file from, at any offset
// (a ZRPOS moves back), and a sink it appends the received file to. Real files implement them
// in file_source.cpp and file_sink.cpp; tests implement them in memory and with faults.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace wp::zmodem {

class Source {
  public:
    virtual ~Source() = default;
    virtual QByteArray name() const = 0;  // the name sent in ZFILE (bytes, no directory)
    virtual qint64 size() const = 0;
    virtual qint64 modifiedSecs() const { return 0; }  // Unix time, 0 = unknown
    // Reads up to `maxBytes` at `offset` into `out`; false on a read error, or once the file
    // is no longer the one that was opened (unchanged()).
    virtual bool read(qint64 offset, qint64 maxBytes, QByteArray& out) = 0;
    virtual QString errorText() const { return {}; }
    // False once the file differs from what it was when opened: another size, another time of
    // modification or status change, or another file under its path. Every read checks it; the
    // sender asks again before it says the file ended, so that a file rewritten while it was sent
    // never arrives torn.
    virtual bool unchanged() { return true; }
};

// What the sender announced in ZFILE.
struct FileOffer {
    QByteArray name;   // as received, not yet checked
    qint64 size = -1;  // -1 = not given
    qint64 modifiedSecs = 0;
};

// What a sink already holds of the offered file from an earlier call: that many bytes at its
// start, and their CRC-32. bytes 0 when it holds nothing.
struct KeptPrefix {
    qint64 bytes = 0;
    std::uint32_t crc = 0;
};

// A complete file already stored under the name the offered file is wanted under, as large as
// the offer says: its path, its size and the CRC-32 of all of it. Should the sender's CRC of
// its file match, the receiver already has the file and it need not move.
struct ExistingFile {
    QString path;
    qint64 bytes = 0;
    std::uint32_t crc = 0;
};

class Sink {
  public:
    virtual ~Sink() = default;
    // Before the first write: the prefix an earlier call left of this file, and the choice to
    // go on after it (true) or to throw it away and write from the start (false). False from
    // begin() when that cannot be done (see errorText).
    virtual KeptPrefix kept() const { return {}; }
    virtual bool begin(bool afterKept) { return !afterKept; }
    // Before the first write, when nothing is kept: the file already stored under the wanted
    // name, if there is one of the offered size (a regular file, never one behind a symlink).
    // The receiver then discard()s the sink should the sender prove it the same file.
    virtual std::optional<ExistingFile> existing() const { return std::nullopt; }
    // The time the receiver was fed (ms), before each write and on each tick: a sink that
    // spaces work out in time (file_sink.cpp's checkpoints) goes by this clock, not its own.
    virtual void timeIs(qint64 /*nowMs*/) {}
    virtual bool write(const char* data, qint64 len) = 0;  // false: write error, see errorText
    virtual bool finish() = 0;   // the whole file arrived: make it visible under its name
    virtual void discard() = 0;  // the transfer failed: remove every trace
    // The transfer failed after good data: keep what is stored for a later call to continue
    // when the sink can, else remove it as discard() does. Returns how many bytes at the
    // file's start are kept (0: none).
    virtual qint64 keep() {
        discard();
        return 0;
    }
    virtual QString storedPath() const = 0;
    virtual QString errorText() const = 0;
    virtual int errorNumber() const { return 0; }  // the system's error number, 0 = none
};

// Gives the source of the next file to send, or nullptr when there is none left.
using SourceQueue = std::function<std::unique_ptr<Source>()>;
// Opens the sink for an offered file; nullptr with *error empty skips the file, with *error
// set refuses it (the transfer fails).
using SinkFactory = std::function<std::unique_ptr<Sink>(const FileOffer&, QString* error)>;

// Real files. The source remembers the file's size, time of modification and identity (device
// and inode, by its descriptor and by its path) and reads only while they stay the same.
std::unique_ptr<Source> OpenFileSource(const QString& path, QString* error);

// A sink that writes into `dir` under a temporary name and, when complete, renames it to
// `name` or, when that exists, to the first free "base(n).ext" beside it. `name` must be a
// plain file name (no directory part, not "." or ".."); symlinks are never followed.
// With the offer's size and time, a partial file that an earlier call left of this file is
// taken up (kept() gives it), and the file's partial is kept for a later call when the
// transfer fails (keep()). Without such a partial, a regular file of the offer's size already
// under `name` is read for its CRC (existing() gives it). The stored file gets the offer's
// modification time, unless the offer gave none or one in the future (then it is the time of
// storing). A partial is kept only within the share of the disk that partials may hold
// (partial_files.h); when the disk fills up while the file is written, what other calls kept
// goes first and the write is tried again.
std::unique_ptr<Sink> OpenFileSink(const QString& dir, const QString& name, QString* error);
std::unique_ptr<Sink> OpenFileSink(const QString& dir, const QString& name, const FileOffer& offer,
                                   QString* error);
// The same with the name's bytes, stored as they are (no conversion through the locale).
std::unique_ptr<Sink> OpenFileSinkRaw(const QString& dir, const QByteArray& name,
                                      const FileOffer& offer, QString* error);

// The name a complete file `name` would be stored under in `dir` now: `name` itself or the
// first free "base(n).ext" beside it that is not too long for the file system; nullopt when
// every one is taken (or the directory cannot be read).
std::optional<QByteArray> FreeStoredName(const QString& dir, const QByteArray& name);

// Makes the receive directory (with its parents) when it is missing and removes the partial
// files left in it that cannot be continued (see partial_files.h). False with *error when it
// cannot be made. nowSecs: the Unix time to judge the age of kept partials by (-1 = now).
bool PrepareReceiveDirectory(const QString& dir, QString* error, qint64 nowSecs = -1);

// True when `name` can be used as a file name inside a directory (and is none of the names
// the receiver gives its partial files).
bool IsPlainFileName(const QString& name);
bool IsPlainFileNameBytes(const QByteArray& name);

}  // namespace wp::zmodem
