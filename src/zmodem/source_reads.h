// How the sender gets at the file it sends: it asks for what it needs (file bytes at an offset,
// the CRC-32 of a prefix, whether the file is still the one opened) and is handed the result
// when it is ready, now or at a later call. The sender never reads a file itself; the service
// its caller gives it does, and so does the packer (compress_ahead.h) the service gives it for
// a long file on a fast line:
//
//   ReadsWhenPolled()  works each request out on the caller's thread when the sender polls
//                      for it, a CRC a piece per poll, and packs ahead without threads (files
//                      in memory: the engine's tests)
//   FileReads()        the program's (file_reads.cpp): data, checks and a short prefix's CRC
//                      when polled, a longer one's on a thread of its own, packing ahead on
//                      worker threads that read the file there too; one thread reads the file
//                      at a time, and the caller's thread never waits for another one
//
// Neither blocks the caller: what is not ready yet is handed over at a later call. FileReads
// takes a `ready` callback, called on its threads when something that a poll or a take of its
// packer did not give yet is there; a caller that waits for events pumps the sender then (on
// its own thread: never from the callback).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "zmodem/file_io.h"

namespace wp::zmodem {

class CompressAhead;

struct ReadRequest {
    enum class Kind {
        Data,       // `length` bytes at `offset`
        PrefixCrc,  // the CRC-32 of the first `length` bytes (0, or beyond the end: all)
        Unchanged,  // whether the file is still the one opened (Source::unchanged)
    };
    Kind kind = Kind::Data;
    // The sender's current file. It stays until the sender cancel()s what it asked of it.
    Source* source = nullptr;
    qint64 offset = 0;
    qint64 length = 0;
};

struct ReadResult {
    ReadRequest request;
    // Data: all `length` bytes were read; PrefixCrc: `crc` holds it; Unchanged: it is.
    bool ok = false;
    QByteArray data;
    std::uint32_t crc = 0;
    // After a read that failed: the file is no longer the one opened, and the source's text.
    bool changed = false;
    QString errorText;
};

class SourceReads {
  public:
    virtual ~SourceReads() = default;
    virtual void ask(const ReadRequest& request) = 0;
    // The next result, in the order asked; nothing while the oldest request is not done.
    virtual std::optional<ReadResult> poll() = 0;
    // Drops every request not yet polled. Once it returns nothing reads the source for them.
    virtual void cancel() = 0;
    // A packer for a long file on a fast line (compress_ahead.h), made when first wanted. It
    // reads the sender's file too, and keeps to this service's rule of one reader at a time.
    virtual std::unique_ptr<CompressAhead> packAhead() = 0;
};

std::shared_ptr<SourceReads> ReadsWhenPolled();
// `ready`, when given, is called on the service's threads (the long CRC's, the packer's
// workers) once a result waits to be polled or a packed subpacket to be taken, for a caller
// that waits for events.
std::shared_ptr<SourceReads> FileReads(std::function<void()> ready = {});

// A Data or Unchanged request, done now.
ReadResult ServeNow(const ReadRequest& request);

}  // namespace wp::zmodem
