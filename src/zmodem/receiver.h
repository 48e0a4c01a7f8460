// The receiving side of ZMODEM. The receiver drives: it offers its capabilities (ZRINIT),
// says where data should start (ZRPOS), acknowledges what the sender asks for, and on any
// damaged or missing data asks again from the last good byte. Data is written to a sink as it
// arrives; the sink makes the file visible only when ZEOF confirms its length.
//
// Phases: WaitFile (ZRINIT sent), WaitFileInfo (ZFILE header seen, its subpacket due),
// WaitCrc (the sink holds a partial of this file from an earlier call, or a file of the
// offered size is already stored under its name: ZCRC sent, waiting for the sender's CRC of
// that prefix or of its whole file, resume_check.h), WaitData (expecting ZDATA at our position,
// or ZEOF), InData (inside a good frame).
// A file the sender proves to be the one already stored is answered with ZSKIP and ends as
// stored (alreadyPresent()); the sink's temporary file goes.
// A receiver for one file stops taking data after that file and stays in the linger to answer
// the sender's ZFIN and take its "OO"; one for a whole session lingers from the sender's ZFIN.
// Either reports status 0 only when the linger is over (the "OO" came, text followed, or the
// wait for it was given up), so its caller speaks on the line only after the sender's session.
// Progress, not activity, keeps a receive going: when no file begins, no new file bytes are
// stored and no file ends for kNoProgressLimitMs, it fails, whatever headers come meanwhile.
// Nothing is written beyond the size a file header announced.
#pragma once

#include <memory>
#include <optional>

#include "zmodem/compression.h"
#include "zmodem/engine.h"
#include "zmodem/file_io.h"

namespace wp::zmodem {

struct ReceiverOptions {
    // The line carries no XON/XOFF flow control: offer the sender (if it is this engine) to
    // escape only ZDLE; raw XON/XOFF in its data are then data.
    bool allowMinimalEscapes = false;
    bool singleFile = true;
    // Offer the sender (if it is this engine) to send file data compressed.
    bool allowCompression = false;
    // Offer the sender (if it is this engine) to end each session without waiting for our ZFIN,
    // and to send its next file header right behind the conversation's lines (kRinitPipeline).
    bool allowPipelining = false;
};

// The flags of the ZRINIT a receiver with `options` sends (its four header bytes).
HeaderBytes ReceiverInitFlags(const ReceiverOptions& options);

class Receiver final : public Engine {
  public:
    Receiver(SinkFactory sinks, ReceiverOptions options = {});
    ~Receiver() override;
    void start(qint64 nowMs) override;
    qint64 bytesDone() const { return doneBefore_ + pos_; }
    // The size the sender's file header announced; -1 before it or when it gave none.
    qint64 fileSize() const { return fileSize_; }
    // Where the latest file was stored, or where it already was (alreadyPresent()).
    QString storedPath() const { return storedPath_; }
    int filesReceived() const { return filesReceived_; }
    // The latest file that ended was already stored under its name (the sender's CRC of it
    // matched the stored file's) and was not sent again.
    bool alreadyPresent() const { return alreadyPresent_; }
    // Files found already there this session; not counted in filesReceived().
    int filesAlreadyPresent() const { return filesAlreadyPresent_; }
    // Where the running file's data started when it continued a partial that an earlier call
    // left; -1 when it started from 0, has not started, or is stored.
    qint64 resumedFrom() const { return resumedFrom_; }
    // The latest stored file ended before the size its header announced (fileSize()), with
    // storedBytes() bytes: a standard sender sends a file that shrank while it was sent so.
    // (From another copy of this engine such a file fails with Failure::EndedShort instead.)
    bool endedShort() const { return endedShort_; }
    qint64 storedBytes() const { return storedBytes_; }
    // After a failure: the bytes at the start of the file that are kept for a later call to
    // continue (partial_files.h); 0 when nothing is kept.
    qint64 keptBytes() const { return keptBytes_; }

  protected:
    void handleEvent(Event& event, qint64 nowMs) override;
    void handleTick(qint64 nowMs) override;
    void handleLateHeader(const Event& event, qint64 nowMs) override;
    void handleLingerTick(qint64 nowMs) override;
    void discardFiles() override;

  private:
    enum class Phase { WaitFile, WaitFileInfo, WaitCrc, WaitData, InData };

    void handleHeader(const Event& e, qint64 nowMs);
    void handleData(Event& e, qint64 nowMs);
    const QByteArray* unpack(const QByteArray& payload);  // nullptr: not good file data
    void openFile(const QByteArray& info, qint64 nowMs);
    void askCrc(qint64 nowMs);
    void startData(qint64 from, qint64 nowMs);  // the first ZRPOS of a file
    // ZRPOS at our position after an error; too many at one position fail with `onLimit`.
    void askFrom(qint64 nowMs, Failure onLimit = Failure::LineErrors);
    qint64 crcCount() const;  // what our ZCRC asks for
    void finishFile(qint64 nowMs);
    void skipPresent(qint64 nowMs);  // the sender's CRC matched the stored file
    void fileEnded(qint64 nowMs);    // stored or found there: on to the next, or the linger
    void sinkFailed(qint64 nowMs);   // the file cannot be written or stored
    void sendInit();
    void takeFin(const Event& e);  // the sender's ZFIN: answered unless it needs no answer

    SinkFactory sinks_;
    ReceiverOptions options_;
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<SubpacketDecompressor> decompressor_;  // this file's data comes compressed
    QByteArray unpacked_;
    Phase phase_ = Phase::WaitFile;
    bool sinitData_ = false;      // the next subpacket belongs to ZSINIT
    bool duplicateFile_ = false;  // a repeated ZFILE for the file we already opened
    bool minimalFromSender_ = false;
    bool senderIsThisEngine_ = false;  // this file's header took up one of our own offers
    qint64 pos_ = 0;
    qint64 errorPos_ = -1;
    int errorsAtPos_ = 0;
    qint64 lastAskMs_ = -1;
    bool askedOnDamage_ = false;  // the latest ZRPOS answered a damaged header
    qint64 resendAtMs_ = 0;
    int lateInits_ = 0;
    int lateFins_ = 0;
    bool gotFin_ = false;
    qint64 doneBefore_ = 0;
    qint64 fileSize_ = -1;
    KeptPrefix kept_;
    std::optional<ExistingFile> existing_;  // asked for its CRC instead of a kept prefix
    bool crcPending_ = false;               // our ZCRC is unanswered
    qint64 crcSinceMs_ = 0;
    qint64 resumedFrom_ = -1;
    int filesReceived_ = 0;
    int filesAlreadyPresent_ = 0;
    bool alreadyPresent_ = false;
    bool endedShort_ = false;
    qint64 storedBytes_ = 0;
    qint64 keptBytes_ = 0;
    QString storedPath_;
};

}  // namespace wp::zmodem
