// One file moved with ZMODEM, as the serial component starts it: Send(path) after the peer
// said "GO!", Receive(recvDir + name) right after we said it. The object is the engine with
// its files: a sender reads its file through FileReads (source_reads.h: a long CRC on a
// thread, packing ahead on workers), a receiver writes through a FileSink (its own writing
// thread, checkpoints timed by the time it is fed). Its caller feeds it the line's bytes and
// the time and writes what it returns; results of the file's threads are taken up at the next
// of these calls (a sender's `wake` says when one waits):
//
//   start(now); PumpOutput (pump.h)
//   while active(): received bytes -> onReceived(); every kTickMs onTick(); after each of
//     these, on each bytes-written notice and on each wake PumpOutput (a purge when asked,
//     then output while the port holds fewer than queueLimit() bytes); takeText() -> the text
//     stream
//   poll status(): > 0 running, 0 finished, -1 failed.
//
// Escaping. Data bytes that the line's XON/XOFF flow control would swallow must be escaped.
// By default every transfer escapes them, as standard ZMODEM does. A caller whose line runs
// without software flow control says so in LineOptions: two copies of this engine then agree
// in the handshake to escape only ZDLE (0.4 % of random data instead of 2 %). A standard peer
// never sees that offer and always gets the standard escapes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "zmodem/failure.h"

namespace wp::zmodem {

// What the transfer needs to know about the line it runs on.
struct LineOptions {
    bool softwareFlowControl = true;  // XON/XOFF are taken by the line: data escapes them
};

// A receiver's offer to pipeline, as its ZRINIT gave it (the four header bytes): what a sender
// learns in one file's session and the next session of the same call begins with.
using PipelineOffer = std::array<std::uint8_t, 4>;

// How a sender's caller runs its conversation around the file. `allowed`: its next line follows
// the file's end at once, so the session may end without waiting for the receiver's ZFIN when
// the receiver offers that. `after`: the offer of this call's receiver from an earlier file
// (pipelineOffer()): the file header goes at once, without ZRQINIT, since the caller starts the
// transfer before the receiver's "GO!" and routes the received text to the conversation until
// that line (SerialComm).
struct Pipelining {
    bool allowed = false;
    std::optional<PipelineOffer> after;
};

class FileTransfer {
  public:
    virtual ~FileTransfer() = default;
    // Sender of one file. nullptr and *error set when the file cannot be opened for reading
    // (*failure, when given, says so for the user). `wake`, when given, is called on the file's
    // threads once the transfer has something that its last call did not give (a long CRC
    // worked out, a subpacket packed ahead, the file's read turn given back): the caller then
    // pumps the transfer on its own thread, never from inside `wake`.
    static std::unique_ptr<FileTransfer> Send(const QString& path, QString* error,
                                              Failure* failure = nullptr, LineOptions line = {},
                                              Pipelining pipelining = {},
                                              std::function<void()> wake = {});
    // Receiver of one file wanted at `path` (receive directory + stored name). The directory
    // is made when it is missing, and partial files that killed receives left in it are
    // removed. nullptr and *error (and *failure) when the directory cannot be made or the name
    // is unsafe. The file is stored under that name, or under a free name beside it when it
    // exists; storedPath() says which, once finished. A transfer that fails keeps what arrived
    // for a later call of the same file to continue. When a file of the offered size exists
    // under the name and the sender's CRC of its file matches it, the file is not sent again:
    // the transfer finishes with alreadyPresent() and storedPath() the existing file's.
    static std::unique_ptr<FileTransfer> Receive(const QString& path, QString* error,
                                                 Failure* failure = nullptr, LineOptions line = {});
    // What Receive's ZRINIT offers on such a line, the same for every file of a call: told to
    // the caller before the first file (line/handshake.h), it lets the first file header go
    // right behind the conversation's lines as every later one does.
    static PipelineOffer ReceiveOffer(LineOptions line);

    virtual void start(qint64 nowMs) = 0;  // sender: "rz\r" + ZRQINIT; receiver: ZRINIT
    virtual void onReceived(QByteArrayView bytes, qint64 nowMs) = 0;
    virtual void onTick(qint64 nowMs) = 0;               // every kTickMs (pump.h) while active
    virtual QByteArray takeOutput(qint64 maxBytes) = 0;  // produced lazily
    virtual qint64 queueLimit() const = 0;               // bytes to keep queued in the port at most
    virtual bool takePurgeRequest() = 0;  // once after a restart at an earlier offset
    virtual QByteArray takeText() = 0;    // received bytes that are not protocol
    // 1..3 running, 0 finished, -1 failed. A receiver reaches 0 only once the sender's session
    // is over too (its ZFIN answered, its "OO" taken or waited for in vain), so the caller may
    // then speak on the line.
    virtual int status() const = 0;
    virtual bool active() const = 0;  // running, or still taking trailing protocol bytes
    // User abort or carrier lost (`why`): fails at once.
    virtual void abort(qint64 nowMs, Failure why = Failure::Stopped) = 0;
    virtual QString storedPath() const = 0;  // receiver: final path of the stored file
    virtual QString errorText() const = 0;
    virtual Failure failure() const = 0;   // why it failed, for the user
    virtual qint64 bytesDone() const = 0;  // sender: confirmed by the receiver; receiver: stored
    virtual qint64 fileSize() const = 0;   // from the file header; -1 before it
    // Receiver: where the data started when it continued what an earlier call left of this
    // file (only after the sender proved it the same, resume_check.h); -1 otherwise.
    virtual qint64 resumedFrom() const { return -1; }
    // Finished without moving the file: the receiver already had it under its name, proven by
    // the CRC of the whole file (resume_check.h). Both sides report it; status() is then 0.
    virtual bool alreadyPresent() const { return false; }
    // Receiver, after a failure: how many bytes at the file's start are kept for a later call
    // of the same file to continue from (0: nothing is kept).
    virtual qint64 keptBytes() const { return 0; }
    // Receiver, finished: the file ended before the size its header announced (fileSize()),
    // with storedBytes() bytes. A standard sender sends a file that shrank while it was sent
    // so, and it is stored as it came; worth a reason line (Failure::EndedShort's text, with
    // the two sizes). From another copy of this program the transfer fails with
    // Failure::EndedShort instead (bytesDone() then says how far it came).
    virtual bool endedShort() const { return false; }
    virtual qint64 storedBytes() const { return 0; }
    // Sender: the receiver offered to pipeline (only another copy of this program does) and
    // the caller allowed it; the offer, for the call's next file. Receivers always offer it.
    virtual std::optional<PipelineOffer> pipelineOffer() const { return std::nullopt; }
};

}  // namespace wp::zmodem
