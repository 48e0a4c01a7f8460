// The serial component: the one object through which the program talks to its line (a serial
// device or the network modem) and moves file contents (a ZMODEM transfer of one file).
//
// While a file transfer runs, received bytes go to the transfer engine and no "data received"
// event is raised for them; whatever the engine hands back as plain text after its end joins
// the received characters as usual. The transfer is pumped when bytes arrive or leave, on every
// tick, and when the file's threads wake it (a long CRC worked out, data packed ahead): the wake
// comes as a queued call onto this component's thread, so the engine is only ever touched here.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "line/line_backend.h"
#include "zmodem/failure.h"
#include "zmodem/file_transfer.h"
#include "zmodem/transfer_progress.h"

namespace wp {

class SerialComm : public LineBackendListener {
  public:
    SerialComm();
    ~SerialComm() override;

    // Each setter returns false, with the reason in *error, when it cannot be carried out.
    bool Opened() const;
    bool SetOpened(bool open, QString* error = nullptr);
    // Selects port number with the line of entry (a port table entry) instead of its own; on
    // failure no port is selected.
    bool SetPort(int number, const QString& entry, QString* error = nullptr);
    bool SetLineSettings(const QByteArray& text, QString* error = nullptr);  // "9600,n,8,1"
    int PortNumber() const { return portNumber_; }
    QByteArray LineSettings() const { return settingsText_; }  // the last accepted text
    bool SetFlowControl(int mode, QString* error = nullptr);
    bool OutText(const QByteArray& text, QString* error = nullptr);
    qint64 OutCount() const;
    qint64 InCount() const;
    QByteArray InText();
    bool Carrier() const;
    bool SetRecvFilePath(const QString& path, QString* error = nullptr);
    bool SetSendFilePath(const QString& path, QString* error = nullptr);

    // Received bytes through the end of the next line (CR) that begins with `prefix` are
    // text, as ever; every byte after that line belongs to the file transfer: the one that
    // runs then, or the next to start, which takes them first. The line that starts a transfer
    // ("GO!", "Size:") is followed at once by the peer's first protocol bytes, which the text
    // routing would otherwise take and drop. Opening or closing the port, and starting a
    // transfer (unless it starts ahead, below), forget it.
    void TransferInputAfterLine(const QByteArray& prefix);
    // The receiver of this call offered, in its tag line or in its last file's session, to take
    // the next file's header right behind the conversation's lines (only another copy of this
    // program does).
    bool PeerTakesFileAhead() const { return pipelineOffer_.has_value(); }
    // What the receiver said in its tag line (handshake.h); the port's opening forgets it.
    void PeerOffered(std::optional<zmodem::PipelineOffer> offer) { pipelineOffer_ = offer; }
    // What this side's receiver offers on this line.
    zmodem::PipelineOffer OwnReceiveOffer() const {
        return zmodem::FileTransfer::ReceiveOffer(transferLineOptions());
    }
    // Starts sending the file before the receiver's "GO!": its file header goes out now, and
    // the received text stays the conversation's until the line TransferInputAfterLine named.
    // Only when PeerTakesFileAhead().
    bool StartSendAhead(const QString& path, QString* error = nullptr);
    // What arrives after a transfer has finished (the peer's next lines, which may come in the
    // same chunk as its last protocol bytes) is held back until the conversation has taken
    // the file's result and calls this: the result's lines come before the peer's next ones.
    // Starting the next transfer, or opening or closing the port, releases it too.
    void ReleaseTextAfterTransfer();
    // 0 finished, -1 failed, other values running (1 starting, 2 moving data).
    int TransferStatus() const;
    // The running file: bytes confirmed by the receiver (sending) or stored (receiving), the
    // size from its header, the rate and the time left; after its end, its last figures.
    zmodem::TransferFigures TransferProgress() const;

    // The line event: called with the event code. Data-received (2) is delivered at once;
    // the others are delivered from the event loop, so a handler may show a message box.
    std::function<void(int code)> LineEvent;
    int EventCode = 0;
    QString EventErrorText;  // the text of the last error event

    // Ends a running transfer as failed (the user stopped it, or `why`: the carrier was lost).
    void AbortTransfer(zmodem::Failure why = zmodem::Failure::Stopped);
    // Where the last received file was stored (it may differ from the path asked for when a
    // file of that name already existed); why the last transfer failed or was refused, as a
    // developer's text and as a reason for the user.
    QString TransferStoredPath() const { return storedPath_; }
    QString TransferErrorText() const { return transferError_; }
    zmodem::Failure TransferFailure() const { return transferFailure_; }
    // The running (or last) received file continued an earlier call's partial from this byte;
    // -1 when it started from the beginning.
    qint64 TransferResumedFrom() const { return resumedFrom_; }
    // The last transfer ended without moving the file: the receiver already held the same
    // file (name, size and CRC) and kept it.
    bool TransferAlreadyPresent() const { return alreadyPresent_; }
    // A receive that failed: the bytes kept for a later call of the same file to continue
    // (0 when nothing is kept).
    qint64 TransferKeptBytes() const { return keptBytes_; }
    // A file stored although it ended short of the size its header announced (another ZMODEM
    // sender may send a file that shrank): the bytes stored, -1 otherwise; and the size announced.
    qint64 TransferEndedShortAt() const { return endedShortAt_; }
    qint64 TransferAnnouncedBytes() const { return announcedBytes_; }

    // What the selected port is, for the user.
    QString PortDescription() const;
    // The port table entry of the selected port's line; empty with a test's backend.
    QString PortEntry() const { return entry_; }
    LineBackend* backend() const { return backend_.get(); }
    // Tests install a backend of their own; SetPort then leaves it in place.
    void SetBackendForTesting(std::unique_ptr<LineBackend> backend);

    // The most received text kept while nobody reads it; beyond it the oldest is dropped
    // and a receive-overflow event is raised.
    static constexpr qint64 kMaxInBytes = 1 << 20;

  private:
    void onReadyRead() override;
    void onBytesWritten(qint64 count) override;
    void onLineEvent(int code, const QString& errorText) override;

    zmodem::LineOptions transferLineOptions() const;
    bool startTransfer(std::unique_ptr<zmodem::FileTransfer> transfer, QString* error,
                       bool ahead = false);
    bool startSend(const QString& path, QString* error, bool ahead);
    // A transfer that has finished and only waits for stray protocol bytes ends now.
    void retireFinishedTransfer();
    // Received bytes: the text routing's share goes to inBuf_, the rest (after the line named
    // by TransferInputAfterLine) to transferInput_.
    void routeReceived(const QByteArray& bytes);
    void forgetTransferInput();
    void takeInputAhead();
    void pumpTransfer();
    // What a sender's file threads call when they have something: a queued pump (one at a time).
    std::function<void()> transferWake();
    void finishTransferIfDone();
    void noteOutcome();  // what the ending transfer tells about its file
    // What the port holds now, less what a transfer that was stopped short still receives.
    QByteArray readLineBytes();
    void appendReceived(const QByteArray& bytes);
    void raise(int code, const QString& errorText = {});
    void raiseLater(int code, const QString& errorText = {});

    std::unique_ptr<LineBackend> backend_;
    bool testBackend_ = false;
    int portNumber_ = 0;
    QString entry_;
    QByteArray settingsText_;
    QByteArray inBuf_;
    bool dataEventPending_ = false;

    // The queued pumps that transferWake() asks for go to this object, on this component's
    // thread; it outlives every transfer (declared before transfer_), whose threads are gone
    // once the transfer is.
    const std::unique_ptr<QObject> wakeTarget_ = std::make_unique<QObject>();
    std::atomic<bool> wakePending_{false};
    std::unique_ptr<zmodem::FileTransfer> transfer_;
    // Set when a transfer was stopped while the peer may still be sending: its data in flight
    // is file data, not text, and is dropped until the line has been quiet a while.
    bool droppingStoppedData_ = false;
    qint64 lastDroppedMs_ = 0;
    std::unique_ptr<QTimer> transferTimer_;
    int transferStatus_ = 0;
    zmodem::ProgressMeter progress_;
    qint64 lastProgressEventMs_ = 0;
    QString storedPath_;
    qint64 resumedFrom_ = -1;
    bool alreadyPresent_ = false;
    qint64 keptBytes_ = 0;
    qint64 endedShortAt_ = -1;
    qint64 announcedBytes_ = -1;
    QString transferError_;
    zmodem::Failure transferFailure_ = zmodem::Failure::None;

    // TransferInputAfterLine: the prefix awaited (empty: none), the start of the line being
    // received (what is needed to compare), whether the line was seen, what came after it.
    QByteArray inputAfterPrefix_;
    QByteArray scanLine_;
    bool inputAfterSeen_ = false;
    QByteArray transferInput_;
    bool transferAhead_ = false;  // the running transfer started ahead of its line
    std::optional<zmodem::PipelineOffer> pipelineOffer_;
    bool resultPending_ = false;  // the running transfer has not finished yet
    bool holdingText_ = false;    // it finished: text waits in heldText_
    QByteArray heldText_;
    // What is kept for a transfer that has not started: a pipelining peer sends one file header
    // there, a peer that does not nothing at all.
    static constexpr qsizetype kMaxTransferInputBytes = qsizetype{64} * 1024;
};

// The program's one serial component.
SerialComm& comLine();

}  // namespace wp
