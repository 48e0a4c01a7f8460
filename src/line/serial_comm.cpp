#include "line/serial_comm.h"

#include <QCoreApplication>
#include <QList>

#include "core/wait_clock.h"
#include "line/netmodem/net_modem.h"
#include "line/port_table.h"
#include "line/serial_port_backend.h"
#include "zmodem/file_transfer.h"
#include "zmodem/pump.h"

namespace wp {

namespace {
constexpr qint64 kProgressEventMs = 1000;
// The quiet that ends the data of a stopped transfer: a peer that is still sending has bytes
// on the line far more often than this, a peer that has stopped sends text only after it.
constexpr qint64 kStoppedDataQuietMs = 500;
}  // namespace

SerialComm& comLine() {
    static SerialComm instance;
    return instance;
}

SerialComm::SerialComm() = default;
// The backend is destroyed after this body, and closing a serial port can report a carrier change.
// Detaching first keeps that call from reaching a partly destroyed listener.
SerialComm::~SerialComm() {
    if (backend_) backend_->setListener(nullptr);
}

bool SerialComm::Opened() const {
    return backend_ && backend_->isOpen();
}

bool SerialComm::SetOpened(bool open, QString* error) {
    ReleaseTextAfterTransfer();
    forgetTransferInput();
    pipelineOffer_.reset();  // learned of the peer of one call
    if (!open) {
        if (transfer_) AbortTransfer();
        if (backend_) backend_->close();
        droppingStoppedData_ = false;
        return true;
    }
    if (Opened()) return true;
    if (!backend_) {
        if (error) *error = QStringLiteral("通信ポートが選ばれていません");
        return false;
    }
    inBuf_.clear();
    droppingStoppedData_ = false;
    return backend_->open(error);
}

bool SerialComm::SetPort(int number, const QString& entry, QString* error) {
    if (testBackend_) {
        portNumber_ = number;
        return true;
    }
    std::unique_ptr<LineBackend> created;
    if (entry.isEmpty()) {
        if (error) *error = QStringLiteral("COM%1 はありません").arg(number);
    } else if (IsNetModemEntry(entry)) {
        created = CreateNetModemBackend(entry, error);
    } else {
        created = std::make_unique<SerialPortBackend>(entry);
    }
    // A port that cannot be selected leaves none: the line of an earlier choice is not used
    // in its place.
    if (backend_) {
        backend_->close();
        backend_->setListener(nullptr);
    }
    backend_ = std::move(created);
    entry_ = backend_ ? entry : QString();
    if (!backend_) return false;
    backend_->setListener(this);
    portNumber_ = number;
    return true;
}

void SerialComm::SetBackendForTesting(std::unique_ptr<LineBackend> backend) {
    if (backend_) backend_->setListener(nullptr);
    backend_ = std::move(backend);
    entry_.clear();
    testBackend_ = backend_ != nullptr;
    if (backend_) backend_->setListener(this);
}

bool SerialComm::SetLineSettings(const QByteArray& text, QString* error) {
    QList<QByteArray> parts = text.split(',');
    auto refuse = [&] {
        if (error) *error = QStringLiteral("通信条件が誤っています: ") + QString::fromLatin1(text);
        return false;
    };
    if (parts.size() != 4) return refuse();
    bool ok = false;
    LineSettingsValue value;
    value.speed = parts[0].toInt(&ok);
    if (!ok || value.speed <= 0) return refuse();
    // The length is tested first so that at(0) has a character to read. Only lower-case letters
    // pass: "9600,N,8,1" is refused.
    if (parts[1].size() != 1 || !QByteArray("noe").contains(parts[1].at(0))) return refuse();
    value.parity = parts[1].at(0);
    value.dataBits = parts[2].toInt(&ok);
    if (!ok || (value.dataBits != 7 && value.dataBits != 8)) return refuse();
    value.stopBits = parts[3].toInt(&ok);
    if (!ok || (value.stopBits != 1 && value.stopBits != 2)) return refuse();
    if (!backend_) {
        if (error) *error = QStringLiteral("通信ポートが選ばれていません");
        return false;
    }
    if (!backend_->setLineSettings(value, error)) return false;
    // Stored only once the backend has accepted the values, so a refused text leaves the earlier
    // one in place.
    settingsText_ = text;
    return true;
}

bool SerialComm::SetFlowControl(int mode, QString* error) {
    if (!backend_) {
        if (error) *error = QStringLiteral("通信ポートが選ばれていません");
        return false;
    }
    return backend_->setFlowControl(mode, error);
}

bool SerialComm::OutText(const QByteArray& text, QString* error) {
    if (!Opened()) {
        if (error) *error = QStringLiteral("通信ポートが開かれていません");
        return false;
    }
    return backend_->write(text, error);
}

qint64 SerialComm::OutCount() const {
    return Opened() ? backend_->bytesToWrite() : 0;
}

qint64 SerialComm::InCount() const {
    // During a transfer the bytes waiting in the backend belong to the engine and are not counted
    // as text.
    return inBuf_.size() + ((Opened() && !transfer_) ? backend_->bytesAvailable() : 0);
}

QByteArray SerialComm::InText() {
    if (Opened() && !transfer_) appendReceived(readLineBytes());
    QByteArray out;
    out.swap(inBuf_);
    return out;
}

bool SerialComm::Carrier() const {
    return Opened() && backend_->carrier();
}

QString SerialComm::PortDescription() const {
    return backend_ ? backend_->description() : QString();
}

// --- Received bytes and events ---------------------------------------------------------------

void SerialComm::TransferInputAfterLine(const QByteArray& prefix) {
    forgetTransferInput();
    inputAfterPrefix_ = prefix;
}

void SerialComm::forgetTransferInput() {
    inputAfterPrefix_.clear();
    scanLine_.clear();
    inputAfterSeen_ = false;
    transferInput_.clear();
}

void SerialComm::routeReceived(const QByteArray& bytes) {
    qsizetype textEnd = bytes.size();
    if (!inputAfterPrefix_.isEmpty()) {
        textEnd = 0;
        // The text routing drops LFs: a line begins after its CR and any LFs.
        while (!inputAfterSeen_ && textEnd < bytes.size()) {
            const char c = bytes[textEnd++];
            if (c == '\r') {
                inputAfterSeen_ = scanLine_ == inputAfterPrefix_;
                scanLine_.clear();
            } else if (c != '\n' && scanLine_.size() < inputAfterPrefix_.size()) {
                scanLine_ += c;
                if (!inputAfterPrefix_.startsWith(scanLine_)) scanLine_ = "\r";  // never matches
            }
        }
        if (inputAfterSeen_ && textEnd < bytes.size()) {
            const qsizetype room = kMaxTransferInputBytes - transferInput_.size();
            // Beyond what one file header needs the peer repeats itself: the transfer asks again.
            transferInput_ += bytes.mid(textEnd, std::max<qsizetype>(0, room));
        }
    }
    if (textEnd <= 0) return;
    inBuf_ += bytes.left(textEnd);
    if (inBuf_.size() > kMaxInBytes) {
        inBuf_.remove(0, inBuf_.size() - kMaxInBytes);
        raiseLater(LineCode::ReceiveOverflow,
                   QStringLiteral("受信した文字が読まれないまま溢れました"));
    }
}

void SerialComm::onReadyRead() {
    if (!backend_) return;
    if (transfer_ && transferAhead_) {
        // The conversation's line comes first: until it has passed, bytes are text.
        appendReceived(readLineBytes());
        pumpTransfer();
        if (!inBuf_.isEmpty()) raise(LineCode::DataReceived);
        return;
    }
    if (transfer_) {
        QByteArray bytes = backend_->readAll();
        transfer_->onReceived(bytes, NowMs());
        pumpTransfer();
        return;
    }
    appendReceived(readLineBytes());
    if (!inBuf_.isEmpty()) raise(LineCode::DataReceived);
}

void SerialComm::appendReceived(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    if (holdingText_) {
        heldText_ += bytes;
        if (heldText_.size() > kMaxInBytes) heldText_.remove(0, heldText_.size() - kMaxInBytes);
        return;
    }
    routeReceived(bytes);
    takeInputAhead();
}

void SerialComm::ReleaseTextAfterTransfer() {
    if (!holdingText_) return;
    holdingText_ = false;
    appendReceived(std::exchange(heldText_, QByteArray()));
    if (!inBuf_.isEmpty()) raiseLater(LineCode::DataReceived);
}

void SerialComm::takeInputAhead() {
    // A transfer that started ahead of its line takes what came after it, once it came.
    if (!transfer_ || !transferAhead_ || !inputAfterSeen_) return;
    transferAhead_ = false;
    const QByteArray input = transferInput_;
    forgetTransferInput();
    if (!input.isEmpty()) transfer_->onReceived(input, NowMs());
}

QByteArray SerialComm::readLineBytes() {
    QByteArray bytes = backend_->readAll();
    if (!droppingStoppedData_) return bytes;
    const qint64 now = NowMs();
    if (now - lastDroppedMs_ >= kStoppedDataQuietMs) {
        droppingStoppedData_ = false;
        return bytes;
    }
    if (!bytes.isEmpty()) lastDroppedMs_ = now;
    return {};
}

void SerialComm::onBytesWritten(qint64) {
    if (transfer_) {
        pumpTransfer();
        return;
    }
    // Reported when the queue has drained completely, not for each chunk written.
    if (OutCount() == 0) raiseLater(LineCode::DataSent);
}

void SerialComm::onLineEvent(int code, const QString& errorText) {
    raiseLater(code, errorText);
}

void SerialComm::raise(int code, const QString& errorText) {
    EventCode = code;
    EventErrorText = errorText;
    if (LineEvent) LineEvent(code);
    // Characters that arrived while the handler ran, or that it left unread, are reported
    // again from the event loop, so none waits unnoticed.
    if (code == LineCode::DataReceived && InCount() > 0 && !dataEventPending_) {
        // The flag keeps one repeat queued at a time. The repeat clears it before raising, so a
        // handler that again leaves bytes unread gets another.
        dataEventPending_ = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this] {
                dataEventPending_ = false;
                if (InCount() > 0) raise(LineCode::DataReceived);
            },
            Qt::QueuedConnection);
    }
}

void SerialComm::raiseLater(int code, const QString& errorText) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app, [this, code, errorText] { raise(code, errorText); }, Qt::QueuedConnection);
}

// --- File transfer ---------------------------------------------------------------------------

// XON and XOFF must be escaped in data only where the line's software flow control would take
// them; the network modem carries every byte as it is.
zmodem::LineOptions SerialComm::transferLineOptions() const {
    return {backend_->softwareFlowControlActive()};
}

bool SerialComm::SetSendFilePath(const QString& path, QString* error) {
    return startSend(path, error, false);
}

bool SerialComm::StartSendAhead(const QString& path, QString* error) {
    return startSend(path, error, pipelineOffer_.has_value());
}

bool SerialComm::startSend(const QString& path, QString* error, bool ahead) {
    if (!Opened()) {
        if (error) *error = QStringLiteral("通信ポートが開かれていません");
        return false;
    }
    QString why;
    auto transfer =
        zmodem::FileTransfer::Send(path, &why, &transferFailure_, transferLineOptions(),
                                   {true, ahead ? pipelineOffer_ : std::nullopt}, transferWake());
    if (!transfer) {
        transferError_ = why;
        if (error) *error = why;
        return false;
    }
    return startTransfer(std::move(transfer), error, ahead);
}

bool SerialComm::SetRecvFilePath(const QString& path, QString* error) {
    if (!Opened()) {
        if (error) *error = QStringLiteral("通信ポートが開かれていません");
        return false;
    }
    QString why;
    auto transfer =
        zmodem::FileTransfer::Receive(path, &why, &transferFailure_, transferLineOptions());
    if (!transfer) {
        transferError_ = why;
        if (error) *error = why;
        return false;
    }
    return startTransfer(std::move(transfer), error);
}

void SerialComm::retireFinishedTransfer() {
    if (!transfer_ || transfer_->status() != 0) return;
    transfer_->abort(NowMs());  // a finished engine only stops taking protocol bytes
    pumpTransfer();
}

bool SerialComm::startTransfer(std::unique_ptr<zmodem::FileTransfer> transfer, QString* error,
                               bool ahead) {
    retireFinishedTransfer();
    ReleaseTextAfterTransfer();
    if (transfer_) {
        if (error) *error = QStringLiteral("ファイル転送の実行中です");
        return false;
    }
    transfer_ = std::move(transfer);
    resultPending_ = true;
    transferStatus_ = 1;
    backend_->setTransferRunning(true);
    storedPath_.clear();
    resumedFrom_ = -1;
    alreadyPresent_ = false;
    keptBytes_ = 0;
    endedShortAt_ = -1;
    transferError_.clear();
    transferFailure_ = zmodem::Failure::None;
    QByteArray early;
    if (ahead) {
        // The line that lets the file go has not passed yet: the text stays the
        // conversation's, and what follows the line goes to the engine (appendReceived).
        transferAhead_ = true;
    } else {
        // Everything not yet taken as text arrived after the line that started the transfer
        // ("GO!"): it is the peer's first protocol bytes and belongs to the engine.
        early = inBuf_ + transferInput_ + backend_->readAll();
        inBuf_.clear();
        forgetTransferInput();
    }
    progress_.begin(NowMs());
    transfer_->start(NowMs());
    if (!early.isEmpty()) transfer_->onReceived(early, NowMs());
    if (ahead) {
        appendReceived(readLineBytes());
        takeInputAhead();  // the line may have come before the transfer started
    }
    if (!transferTimer_) {
        transferTimer_ = std::make_unique<QTimer>();
        transferTimer_->setInterval(int(zmodem::kTickMs));
        QObject::connect(transferTimer_.get(), &QTimer::timeout, [this] {
            if (!transfer_) return;
            transfer_->onTick(NowMs());
            pumpTransfer();
        });
    }
    transferTimer_->start();
    lastProgressEventMs_ = NowMs();
    pumpTransfer();
    return true;
}

namespace {

// The line's port as the transfer pump sees it.
class BackendPort : public zmodem::OutputPort {
  public:
    explicit BackendPort(LineBackend& backend) : backend_(backend) {}
    qint64 bytesQueued() const override { return backend_.bytesToWrite(); }
    bool write(const QByteArray& bytes) override { return backend_.write(bytes, &error_); }
    void purge() override { backend_.purgeOutput(); }
    QString error() const { return error_; }

  private:
    LineBackend& backend_;
    QString error_;
};

}  // namespace

std::function<void()> SerialComm::transferWake() {
    return [this] {
        if (wakePending_.exchange(true)) return;  // the one queued pumps for this wake too
        QMetaObject::invokeMethod(
            wakeTarget_.get(),
            [this] {
                wakePending_ = false;
                pumpTransfer();
            },
            Qt::QueuedConnection);
    };
}

void SerialComm::pumpTransfer() {
    if (!transfer_) return;
    if (Opened()) {
        BackendPort port(*backend_);
        if (zmodem::PumpOutput(*transfer_, port) == zmodem::PumpResult::PortFailed) {
            transferError_ = port.error();
            transfer_->abort(NowMs(), zmodem::Failure::PortError);
        }
    }
    // From the transfer's success on, what follows waits for the conversation (once per file).
    if (resultPending_ && transfer_->status() == 0) {
        resultPending_ = false;
        holdingText_ = true;
    }
    QByteArray text = transfer_->takeText();
    if (!text.isEmpty()) appendReceived(text);
    int status = transfer_->status();
    if (status != 0 && status != -1) transferStatus_ = status;
    if (resumedFrom_ < 0 && transfer_->resumedFrom() >= 0) {
        resumedFrom_ = transfer_->resumedFrom();
        progress_.continueFrom(resumedFrom_, NowMs());
    }
    progress_.update(transfer_->bytesDone(), transfer_->fileSize(), NowMs());
    if (NowMs() - lastProgressEventMs_ >= kProgressEventMs) {
        lastProgressEventMs_ = NowMs();
        raiseLater(LineCode::FileTransfer);
    }
    finishTransferIfDone();
    if (!text.isEmpty() && !transfer_) raiseLater(LineCode::DataReceived);
}

void SerialComm::finishTransferIfDone() {
    int status = transfer_->status();
    if (status == 0 || status == -1) {
        transferStatus_ = status;
        progress_.end(status == 0);
        storedPath_ = transfer_->storedPath();
        alreadyPresent_ = status == 0 && transfer_->alreadyPresent();
        noteOutcome();
        if (status == -1 && transferError_.isEmpty()) transferError_ = transfer_->errorText();
        if (status == -1) transferFailure_ = transfer_->failure();
    }
    if (transfer_->active()) return;
    // The engine is done with the line: remaining output (a last "OO") still drains from the
    // port's queue; nothing is flushed away.
    QByteArray text = transfer_->takeText();
    transferStatus_ = transfer_->status() == 0 ? 0 : -1;
    progress_.end(transferStatus_ == 0);
    storedPath_ = transfer_->storedPath();
    alreadyPresent_ = transferStatus_ == 0 && transfer_->alreadyPresent();
    noteOutcome();
    transfer_.reset();
    transferAhead_ = false;
    backend_->setTransferRunning(false);
    if (transferTimer_) transferTimer_->stop();
    appendReceived(text);
    if (Opened() && backend_->bytesAvailable() > 0) appendReceived(backend_->readAll());
    if (!inBuf_.isEmpty()) raiseLater(LineCode::DataReceived);
}

void SerialComm::noteOutcome() {
    keptBytes_ = transfer_->keptBytes();
    announcedBytes_ = transfer_->fileSize();
    endedShortAt_ = transfer_->endedShort() ? transfer_->storedBytes() : -1;
    if (const auto offer = transfer_->pipelineOffer()) pipelineOffer_ = offer;
}

int SerialComm::TransferStatus() const {
    return transferStatus_;
}

zmodem::TransferFigures SerialComm::TransferProgress() const {
    return progress_.figures(NowMs());
}

void SerialComm::AbortTransfer(zmodem::Failure why) {
    if (!transfer_) return;
    transfer_->abort(NowMs(), why);
    pumpTransfer();
    if (transfer_) {
        // Whatever the engine still wants to say, it ends now. The peer learns of it only
        // when our cancel reaches it: until then its data keeps coming, and none of it may be
        // taken for text (a line of file data that starts with "@" would be shown). A
        // transfer started ahead of its line has had nothing from the peer: the peer's lines
        // are text, and what follows the awaited line stays out of it as before.
        droppingStoppedData_ = !transferAhead_;
        lastDroppedMs_ = NowMs();
        noteOutcome();
        transferStatus_ = -1;
        progress_.end(false);
        transfer_.reset();
        transferAhead_ = false;
        backend_->setTransferRunning(false);
        if (transferTimer_) transferTimer_->stop();
    }
}

}  // namespace wp
