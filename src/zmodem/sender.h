// The sending side of ZMODEM, one or more files in one session.
//
// Phases, named after what they wait for:
//   WaitInit      "rz\r" + ZRQINIT sent, waiting for the receiver's ZRINIT (its capabilities)
//   WaitPos       ZFILE sent, waiting for ZRPOS (where to start) or ZSKIP; a ZCRC asking for
//                 the CRC of a prefix (or all) of the file is answered meanwhile (one request
//                 per file, answered once the read service has worked it out)
//   Sending       sending ZDATA frames; ZACK opens the window, ZRPOS moves back
//   WaitBlockAck  a receiver that takes blocks: a ZCRCW block is out, its ZACK is awaited
//   WaitEofAck    ZEOF sent, waiting for ZRINIT (the receiver stored the file)
//   WaitFin       ZFIN sent, waiting for the receiver's ZFIN; then "OO" and the end
// Which header does what in which phase is the table kHeaderRules in sender.cpp; a header
// that no row names for the phase is ignored. Everything that belongs to one file (positions,
// errors counted at one offset, the recovery after an error, the ZCRC answer) is in FileState,
// made anew for each file; what the session learns of the line carries on.
//
// Flow: data goes out in subpackets of which some ask for an acknowledgement (ZCRCQ), and the
// sender never has more than a window of unacknowledged data on its way; how much may go now,
// where to ask, how large a subpacket is: the flow policy (flow_policy.h), one model of the line
// learnt from those acknowledgements. A receiver that cannot overlap disk and line, or gives a
// buffer size, gets ZCRCW blocks that it acknowledges one at a time.
// Progress, not activity, keeps the session going: when the receiver has confirmed nothing new
// (a file's start, a position beyond the furthest it confirmed, a file stored or skipped) for
// kNoProgressLimitMs, the transfer fails, whatever headers it sends meanwhile.
// With compressed data agreed, a long file on a fast line is read and packed ahead by workers
// (compress_ahead.h) once its subpackets have their largest size; a ZRPOS, a new ZDATA frame,
// a slower line or any other subpacket than the planned one takes packing back to the sender.
// While the next planned subpacket is not packed yet the sender sends nothing more and stays
// where it is: its read service wakes its caller once it is packed.
//
// Files: the sender reads nothing itself. It asks its read service (source_reads.h) for file
// bytes a piece ahead of what it sends, for the CRC a receiver asks for, and whether the file
// is still the one opened before it says the file ended, and goes on with what it is handed:
// it sends only what it has the bytes for, and a result that is not ready yet is taken up at
// a later call (a tick, output taken). Going anywhere but on (a ZRPOS) drops what was read or
// asked ahead. The service also gives the packer (its worker threads are the service's).
#pragma once

#include <memory>
#include <optional>

#include "zmodem/compress_ahead.h"
#include "zmodem/compression.h"
#include "zmodem/engine.h"
#include "zmodem/file_io.h"
#include "zmodem/flow_policy.h"
#include "zmodem/resume_check.h"
#include "zmodem/source_reads.h"

namespace wp::zmodem {

struct SenderOptions {
    // The line carries no XON/XOFF flow control, so with a receiver that offers it (only this
    // engine does) data may go with ZDLE as the only escaped byte.
    bool allowMinimalEscapes = false;
    // Whether a ZSKIP from the receiver fails the transfer (one file that must arrive) or
    // just moves on to the next file. A ZSKIP after the receiver asked for the CRC of the
    // whole file means it has the file already: that is never a failure (alreadyPresent()).
    bool skipFails = true;
    // With a receiver that offers it (only this engine does), file data goes compressed.
    bool allowCompression = false;
    // With a receiver that offers it (only this engine does), the session ends with a ZFIN
    // that needs no answer, followed by "OO" and a CR (kRinitPipeline).
    bool allowPipelining = false;
    // The ZRINIT this receiver gave in an earlier session of the same call, when it offered to
    // pipeline: the session begins with the file header, without ZRQINIT, since the header
    // went out before the receiver started (its first ZRINIT is then only its greeting).
    std::optional<HeaderBytes> knownReceiver = std::nullopt;
};

class Sender : public Engine {
  public:
    // Without a read service the sender reads when it polls (ReadsWhenPolled: files in memory).
    Sender(SourceQueue files, SenderOptions options = {},
           std::shared_ptr<SourceReads> reads = nullptr);
    void start(qint64 nowMs) override;
    qint64 queueLimit() const override;
    qint64 bytesDone() const { return doneBefore_ + file_.ackPos; }
    // The size of the current file as its header gives it; -1 before the first header.
    qint64 fileSize() const { return phase_ == Phase::WaitInit ? -1 : file_.size; }
    // The compressor, when the receiver took compressed data; nullptr otherwise.
    const SubpacketCompressor* compressor() const { return compressor_.get(); }
    int filesSent() const { return filesSent_; }  // stored by the receiver
    // The latest file that ended was one the receiver already had: it asked for the CRC of the
    // whole file, got it, and skipped the file. Such files are not counted in filesSent().
    bool alreadyPresent() const { return alreadyPresent_; }
    int filesAlreadyPresent() const { return filesAlreadyPresent_; }
    // File bytes whose subpackets were packed ahead by the workers (fast lines only).
    qint64 bytesPackedAhead() const { return packedAhead_; }
    // The receiver's ZRINIT, once it offered to pipeline and we took it up: the next session of
    // the call may begin with it (SenderOptions::knownReceiver).
    std::optional<HeaderBytes> pipelineOffer() const {
        return pipelining_ ? std::optional<HeaderBytes>(receiverInit_) : std::nullopt;
    }

  protected:
    void handleEvent(Event& event, qint64 nowMs) override;
    void handleTick(qint64 nowMs) override;
    void handleLateHeader(const Event&, qint64) override {}
    void produce(qint64 maxBytes) override;
    qint64 outputAllowance() const override;
    void outputTaken(qint64 bytes) override;

  private:
    enum class Phase { WaitInit, WaitPos, Sending, WaitBlockAck, WaitEofAck, WaitFin };
    struct HeaderRule;
    static const HeaderRule kHeaderRules[];

    // One file, from its ZFILE to the ZRINIT that says it is stored.
    struct FileState {
        qint64 size = 0;
        qint64 sendPos = 0;        // next byte to encode
        qint64 ackPos = 0;         // the receiver has everything before this
        qint64 queryPos = 0;       // where the latest subpacket asking for an acknowledgement ended
        qint64 blockStart = 0;     // blocks: where the current ZCRCW block began
        qint64 confirmedPos = -1;  // the furthest the receiver confirmed
        // Declared extra state of the data phases: a ZDATA header is out and its frame has not
        // ended; a ZEOF went out (a ZRINIT confirms it, even after a ZRPOS took us back).
        bool frameOpen = false;
        bool eofSent = false;
        // Errors: how many requests to go back named the same offset.
        qint64 errorPos = -1;
        int errorsAtPos = 0;
        // The latest going back after an error, and what followed it: `recovering` while no
        // acknowledgement came since; `repeatDoubted` when a request for the same offset came
        // too soon after to be about the resent data, and was set aside.
        qint64 restartPos = -1, restartMs = 0;
        bool recovering = false;
        bool repeatDoubted = false;
        // ZCRC: the prefix whose CRC the receiver asked for, that CRC while it is worked out
        // (asked of the read service), and once it is known.
        qint64 crcCount = -1;
        bool crcAsked = false;
        bool crcAnswered = false;
        std::uint32_t crc = 0;
    };

    bool inData() const { return phase_ == Phase::Sending || phase_ == Phase::WaitBlockAck; }

    // Header handlers, one per row of kHeaderRules.
    void beginSession(qint64 pos, const Event& e, qint64 nowMs);
    void fileStored(qint64 pos, const Event& e, qint64 nowMs);
    void offerAgain(qint64 pos, const Event& e, qint64 nowMs);
    void initWhileOffering(qint64 pos, const Event& e, qint64 nowMs);
    void startData(qint64 pos, const Event& e, qint64 nowMs);
    void goBack(qint64 pos, const Event& e, qint64 nowMs);
    void acknowledged(qint64 pos, const Event& e, qint64 nowMs);
    void skipped(qint64 pos, const Event& e, qint64 nowMs);
    void crcRequested(qint64 pos, const Event& e, qint64 nowMs);
    void resendRequested(qint64 pos, const Event& e, qint64 nowMs);
    void receiverFinished(qint64 pos, const Event& e, qint64 nowMs);
    void receiverEnded(qint64 pos, const Event& e, qint64 nowMs);
    void challenged(qint64 pos, const Event& e, qint64 nowMs);
    void aborted(qint64 pos, const Event& e, qint64 nowMs);
    void cannotWrite(qint64 pos, const Event& e, qint64 nowMs);

    void takeCapabilities(const HeaderBytes& zrinit);
    void nextFile(qint64 nowMs);
    void sendFileHeader(qint64 nowMs);
    void answerCrc(qint64 count, qint64 nowMs);  // ZCRC: the CRC of a prefix of the file
    void stepCrc(qint64 nowMs);                  // works on that CRC, answers when done
    void sendCrc(qint64 nowMs);
    void crcWorkedOut(const ReadResult& result);
    void dropCrc();
    void confirmed(qint64 pos, qint64 nowMs);  // the receiver has everything before pos
    void sourceChanged();
    void restartAt(qint64 pos, bool afterError, qint64 nowMs);
    void resend(qint64 nowMs);
    bool appendSubpacket();
    bool payloadFor(qint64 n, QByteArrayView& payload);  // false: the file could not be read
    bool readChunk(qint64 n);  // false: not read yet (asked for), or the read failed
    void askAhead(qint64 n);
    void takeReads();  // what the read service finished
    void dropReads();
    // Whether the file is still the one opened; nothing while the service works on it.
    std::optional<bool> sourceUnchanged();
    bool packAhead(bool already) const;  // already: the workers pack now
    void dropSource();
    void sendEof(qint64 nowMs);
    void finishSession(qint64 nowMs);
    void endSession(qint64 nowMs);  // the files are through: ZFIN, answered or not
    qint64 window() const;
    bool blockMode() const;

    SourceQueue files_;
    SenderOptions options_;
    std::shared_ptr<Source> source_;  // shared with the packer's plan
    std::shared_ptr<SourceReads> reads_;
    std::unique_ptr<SubpacketCompressor> compressor_;  // compressed data agreed
    std::unique_ptr<CompressAhead> ahead_;             // made on the first fast line
    qint64 packedAhead_ = 0;
    Phase phase_ = Phase::WaitInit;
    FileState file_;
    QByteArrayView chunk_;  // into read_.bytes, until the next read is taken
    // The current file's bytes read ahead: `bytes` hold the file from `pos` on, of which the
    // first `used` are sent; requests are out up to `askedEnd`. `failed`: a read ahead failed
    // (the sender fails when it needs those bytes). `unchanged`: the check before the end.
    struct ReadAhead {
        QByteArray bytes;
        qint64 pos = 0, used = 0, askedEnd = 0;
        std::optional<ReadResult> failed;
        bool checkAsked = false;
        std::optional<bool> unchanged;
    };
    ReadAhead read_;

    // Receiver capabilities.
    bool crc32_ = false, fullDuplex_ = true, overlapIo_ = true, minimal_ = false;
    qint64 rxBufferBytes_ = 0;
    bool pipelining_ = false;     // the receiver offered it and we take it up
    HeaderBytes receiverInit_{};  // its ZRINIT
    bool greetingDue_ = false;    // the file header went before the receiver's first ZRINIT

    // What the session learns of the line, from file to file: the pacing, the window, the
    // subpackets.
    FlowPolicy flow_;

    qint64 phaseSinceMs_ = 0;
    qint64 resendAtMs_ = 0;
    int finTries_ = 0;
    qint64 doneBefore_ = 0;
    int filesSent_ = 0;
    int filesAlreadyPresent_ = 0;
    bool alreadyPresent_ = false;
};

}  // namespace wp::zmodem
