// The façade the serial component uses: a Sender or Receiver for exactly one file.
#include "zmodem/file_transfer.h"

#include <QFileInfo>

#include "zmodem/receiver.h"
#include "zmodem/sender.h"
#include "zmodem/source_reads.h"

namespace wp::zmodem {
namespace {

template <typename EngineType>
class Transfer : public FileTransfer {
  public:
    template <typename... Args>
    explicit Transfer(Args&&... args) : engine_(std::forward<Args>(args)...) {}
    void start(qint64 nowMs) override { engine_.start(nowMs); }
    void onReceived(QByteArrayView bytes, qint64 nowMs) override {
        engine_.onReceived(bytes, nowMs);
    }
    void onTick(qint64 nowMs) override { engine_.onTick(nowMs); }
    QByteArray takeOutput(qint64 maxBytes) override { return engine_.takeOutput(maxBytes); }
    qint64 queueLimit() const override { return engine_.queueLimit(); }
    bool takePurgeRequest() override { return engine_.takePurgeRequest(); }
    QByteArray takeText() override { return engine_.takeText(); }
    int status() const override { return engine_.status(); }
    bool active() const override { return engine_.active(); }
    void abort(qint64 nowMs, Failure why) override { engine_.abort(nowMs, why); }
    QString errorText() const override { return engine_.errorText(); }
    Failure failure() const override { return engine_.failure(); }
    qint64 bytesDone() const override { return engine_.bytesDone(); }
    qint64 fileSize() const override { return engine_.fileSize(); }
    bool alreadyPresent() const override { return engine_.alreadyPresent(); }

  protected:
    EngineType engine_;
};

class SendTransfer : public Transfer<Sender> {
  public:
    using Transfer::Transfer;
    QString storedPath() const override { return {}; }
    std::optional<PipelineOffer> pipelineOffer() const override { return engine_.pipelineOffer(); }
};

class ReceiveTransfer : public Transfer<Receiver> {
  public:
    using Transfer::Transfer;
    QString storedPath() const override { return engine_.storedPath(); }
    qint64 resumedFrom() const override { return engine_.resumedFrom(); }
    qint64 keptBytes() const override { return engine_.keptBytes(); }
    bool endedShort() const override { return engine_.endedShort(); }
    qint64 storedBytes() const override { return engine_.storedBytes(); }
};

// What the program's receiver offers on a line: the same for every file of a call.
ReceiverOptions ProgramReceiver(LineOptions line) {
    ReceiverOptions options;
    options.allowMinimalEscapes = !line.softwareFlowControl;
    options.singleFile = true;
    options.allowCompression = true;
    options.allowPipelining = true;
    return options;
}

}  // namespace

std::unique_ptr<FileTransfer> FileTransfer::Send(const QString& path, QString* error,
                                                 Failure* failure, LineOptions line,
                                                 Pipelining pipelining,
                                                 std::function<void()> wake) {
    std::unique_ptr<Source> source = OpenFileSource(path, error);
    if (!source) {
        if (failure) *failure = Failure::NoSource;
        return nullptr;
    }
    auto holder = std::make_shared<std::unique_ptr<Source>>(std::move(source));
    SourceQueue once = [holder] { return std::move(*holder); };  // one file, then no more
    SenderOptions options;
    options.allowMinimalEscapes = !line.softwareFlowControl;
    options.allowCompression = true;  // only ever taken up by another copy of this program
    options.allowPipelining = pipelining.allowed;
    options.knownReceiver = pipelining.allowed ? pipelining.after : std::nullopt;
    // The file is read by the transfer's read service: a CRC on a thread, packing on workers,
    // each of which wakes the caller when it has something.
    return std::make_unique<SendTransfer>(std::move(once), options, FileReads(std::move(wake)));
}

std::unique_ptr<FileTransfer> FileTransfer::Receive(const QString& path, QString* error,
                                                    Failure* failure, LineOptions line) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    // The caller already cut the name to its last component; refuse anything that still
    // could point elsewhere.
    if (!IsPlainFileName(name) || name.contains(u'\\') || name.contains(u':')) {
        *error = QStringLiteral("unsafe file name: %1").arg(name);
        if (failure) *failure = Failure::BadName;
        return nullptr;
    }
    // The directory may have been removed since the settings named it.
    const QString dir = info.absolutePath();
    if (!PrepareReceiveDirectory(dir, error)) {
        if (failure) *failure = Failure::NoReceiveDir;
        return nullptr;
    }
    // The name in ZFILE is the sender's; ours was fixed by the conversation before. The
    // temporary file is made when the file is announced, so a transfer that never starts
    // leaves nothing behind.
    SinkFactory factory = [dir, name](const FileOffer& offer, QString* err) {
        return OpenFileSink(dir, name, offer, err);
    };
    return std::make_unique<ReceiveTransfer>(std::move(factory), ProgramReceiver(line));
}

PipelineOffer FileTransfer::ReceiveOffer(LineOptions line) {
    return ReceiverInitFlags(ProgramReceiver(line));
}

}  // namespace wp::zmodem
