#include "line/serial_port_backend.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <QObject>

#include "core/wait_clock.h"
#include "line/device_problem.h"

namespace wp {

namespace {
constexpr int kPinPollMs = 200;
const QByteArray kConnectWord = QByteArrayLiteral("CONNECT");
const QByteArray kNoCarrierWord = QByteArrayLiteral("NO CARRIER");
}  // namespace

SerialPortBackend::SerialPortBackend(const QString& devicePath) : path_(devicePath) {
    pinTimer_.setInterval(kPinPollMs);
    QObject::connect(&pinTimer_, &QTimer::timeout, [this] { pollPins(); });
}

SerialPortBackend::~SerialPortBackend() {
    close();
}

bool SerialPortBackend::IsStandardSpeed(int bps) {
    static const int speeds[] = {50,     75,     110,    134,    150,    200,    300,    600,
                                 1200,   1800,   2400,   4800,   9600,   19200,  38400,  57600,
                                 115200, 230400, 460800, 500000, 576000, 921600, 1000000};
    for (int s : speeds)
        if (s == bps) return true;
    return false;
}

bool SerialPortBackend::open(QString* error) {
    close();
    port_ = std::make_unique<QSerialPort>();
    port_->setPortName(path_);
    if (!port_->open(QIODevice::ReadWrite)) {
        if (error) *error = DiagnoseDeviceOpen(path_, port_->errorString());
        port_.reset();
        return false;
    }
    // A pty answers the status request with an error: it has no status lines.
    int bits = 0;
    hasStatusLines_ = ::ioctl(static_cast<int>(port_->handle()), TIOCMGET, &bits) == 0;
    applySettings();
    QObject::connect(port_.get(), &QSerialPort::readyRead, [this] {
        if (listener_) listener_->onReadyRead();
    });
    QObject::connect(port_.get(), &QSerialPort::bytesWritten, [this](qint64 n) {
        if (listener_) listener_->onBytesWritten(n);
    });
    QObject::connect(port_.get(), &QSerialPort::errorOccurred,
                     [this](QSerialPort::SerialPortError e) { onError(e); });
    pins_ = hasStatusLines_ ? port_->pinoutSignals() : QSerialPort::PinoutSignals();
    port_->clearError();
    wordCarrier_ = false;
    wordTail_.clear();
    wordTailFromStart_ = true;
    transferTail_.clear();
    noCarrierPending_ = false;
    if (hasStatusLines_) pinTimer_.start();
    return true;
}

void SerialPortBackend::close() {
    pinTimer_.stop();
    bool hadCarrier = port_ && carrier();
    if (port_) {
        port_->disconnect();
        port_->close();
        // close() may run inside the port's own error signal: the object goes later.
        port_.release()->deleteLater();
    }
    wordCarrier_ = false;
    noCarrierPending_ = false;
    if (hadCarrier && listener_) listener_->onLineEvent(LineCode::CarrierChanged, {});
}

bool SerialPortBackend::isOpen() const {
    return port_ && port_->isOpen();
}

bool SerialPortBackend::setLineSettings(const LineSettingsValue& settings, QString* error) {
    if (!IsStandardSpeed(settings.speed)) {
        if (error) *error = QStringLiteral("この通信速度は使えません: %1").arg(settings.speed);
        return false;
    }
    settings_ = settings;
    if (isOpen()) applySettings();
    return true;
}

bool SerialPortBackend::setFlowControl(int mode, QString* error) {
    if (mode < 0 || mode > 3) {
        if (error) *error = QStringLiteral("フロー制御の番号が誤っています: %1").arg(mode);
        return false;
    }
    flow_ = mode;
    if (isOpen()) applySettings();
    return true;
}

void SerialPortBackend::applySettings() {
    port_->setBaudRate(settings_.speed);
    port_->setDataBits(settings_.dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8);
    port_->setParity(settings_.parity == 'o'   ? QSerialPort::OddParity
                     : settings_.parity == 'e' ? QSerialPort::EvenParity
                                               : QSerialPort::NoParity);
    port_->setStopBits(settings_.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    bool software = softwareFlowControlActive();
    switch (flow_) {
        case 0:
            port_->setFlowControl(QSerialPort::NoFlowControl);
            break;
        case 1:
            port_->setFlowControl(software ? QSerialPort::SoftwareControl
                                           : QSerialPort::NoFlowControl);
            break;
        default:
            port_->setFlowControl(QSerialPort::HardwareControl);
            break;
    }
    if (flow_ == 3 && software) applyBothFlowControls();
}

// Qt offers one flow control at a time; for both, XON/XOFF is added to RTS/CTS by hand.
void SerialPortBackend::applyBothFlowControls() {
    termios tio{};
    int fd = static_cast<int>(port_->handle());
    if (fd < 0 || tcgetattr(fd, &tio) != 0) return;
    tio.c_iflag |= IXON | IXOFF;
    tcsetattr(fd, TCSANOW, &tio);
}

bool SerialPortBackend::softwareFlowControlActive() const {
    return isOpen() && hasStatusLines_ && (flow_ == 1 || flow_ == 3);
}

bool SerialPortBackend::write(const QByteArray& data, QString* error) {
    if (!isOpen()) {
        if (error) *error = QStringLiteral("通信ポートが開かれていません");
        return false;
    }
    if (port_->write(data) != data.size()) {
        if (error) *error = port_->errorString();
        return false;
    }
    return true;
}

qint64 SerialPortBackend::bytesToWrite() const {
    return isOpen() ? port_->bytesToWrite() : 0;
}

void SerialPortBackend::purgeOutput() {
    if (isOpen()) port_->clear(QSerialPort::Output);
}

qint64 SerialPortBackend::bytesAvailable() const {
    return isOpen() ? port_->bytesAvailable() : 0;
}

// True when text ends with the modem's "NO CARRIER" result line: CR or LF, the word, CR and
// an optional LF.
static bool EndsWithNoCarrierLine(QByteArray text) {
    if (text.endsWith('\n')) text.chop(1);
    if (!text.endsWith('\r')) return false;
    text.chop(1);
    if (!text.endsWith(kNoCarrierWord)) return false;
    qsizetype at = text.size() - kNoCarrierWord.size();
    return at > 0 && (text[at - 1] == '\n' || text[at - 1] == '\r');
}

QByteArray SerialPortBackend::readAll() {
    if (!isOpen()) return {};
    QByteArray data = port_->readAll();
    if (data.isEmpty()) return data;
    overrunReported_ = false;
    if (hasStatusLines_) return data;
    // A "NO CARRIER" line that has had its silence ended the call, whatever comes after it.
    if (noCarrierConfirmed()) {
        wordCarrier_ = false;
        if (listener_) listener_->onLineEvent(LineCode::CarrierChanged, {});
    }
    noCarrierPending_ = false;
    lastReceivedMs_ = NowMs();
    if (transferRunning_) {
        transferTail_ = (transferTail_ + data).right(kNoCarrierWord.size() + 4);
        noCarrierPending_ = wordCarrier_ && EndsWithNoCarrierLine(transferTail_);
    } else {
        watchResultWords(data);
    }
    return data;
}

void SerialPortBackend::setTransferRunning(bool running) {
    transferRunning_ = running;
    transferTail_.clear();
    // A "NO CARRIER" line received as the transfer ended keeps waiting for its silence.
}

bool SerialPortBackend::noCarrierConfirmed() const {
    return noCarrierPending_ && NowMs() - lastReceivedMs_ >= kResultQuietMs;
}

bool SerialPortBackend::carrier() const {
    if (!isOpen()) return false;
    if (hasStatusLines_) return pins_.testFlag(QSerialPort::DataCarrierDetectSignal);
    return wordCarrier_ && !noCarrierConfirmed();
}

// The last place where word starts a line of text, or -1; `startsLine`: text begins a line.
static qsizetype LastLineStart(const QByteArray& text, const QByteArray& word, bool startsLine) {
    for (qsizetype at = text.lastIndexOf(word); at >= 0;
         at = at > 0 ? text.lastIndexOf(word, at - 1) : -1) {
        if (at == 0 ? startsLine : text[at - 1] == '\n' || text[at - 1] == '\r') return at;
    }
    return -1;
}

void SerialPortBackend::watchResultWords(const QByteArray& chunk) {
    QByteArray text = wordTail_ + chunk;
    // The tail keeps the byte before a word split across chunks, so that a word inside a line
    // is not taken for one at its start; only what the port received first begins a line.
    qsizetype on = LastLineStart(text, kConnectWord, wordTailFromStart_);
    qsizetype off = LastLineStart(text, kNoCarrierWord, wordTailFromStart_);
    bool before = wordCarrier_;
    if (on >= 0 || off >= 0) wordCarrier_ = on > off;
    wordTail_ = text.right(kNoCarrierWord.size() + 1);
    wordTailFromStart_ = wordTailFromStart_ && text.size() == wordTail_.size();
    if (before != wordCarrier_ && listener_) listener_->onLineEvent(LineCode::CarrierChanged, {});
}

void SerialPortBackend::pollPins() {
    if (!isOpen()) return;
    QSerialPort::PinoutSignals now = port_->pinoutSignals();
    QSerialPort::PinoutSignals changed = now ^ pins_;
    pins_ = now;
    if (!listener_ || !changed) return;
    if (changed & QSerialPort::ClearToSendSignal) listener_->onLineEvent(LineCode::CtsChanged, {});
    if (changed & QSerialPort::DataSetReadySignal) listener_->onLineEvent(LineCode::DsrChanged, {});
    if (changed & QSerialPort::DataCarrierDetectSignal)
        listener_->onLineEvent(LineCode::CarrierChanged, {});
    if ((changed & QSerialPort::RingIndicatorSignal) && (now & QSerialPort::RingIndicatorSignal))
        listener_->onLineEvent(LineCode::Ring, {});
}

void SerialPortBackend::onError(QSerialPort::SerialPortError e) {
    if (e == QSerialPort::NoError || !port_) return;
    QString text = port_->errorString();
    port_->clearError();
    switch (e) {
        case QSerialPort::ResourceError:
            // The device went away (unplugged, or the modem program ended): the line is gone.
            close();
            break;
        case QSerialPort::WriteError:
            if (listener_) listener_->onLineEvent(LineCode::TransmitFull, text);
            break;
        case QSerialPort::ReadError: {
            // A pty whose other end has gone reports a read error on every pass: that is the
            // line going away, not lost data.
            pollfd p{static_cast<int>(port_->handle()), POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) {
                close();
                break;
            }
            if (!overrunReported_ && listener_) listener_->onLineEvent(LineCode::Overrun, text);
            overrunReported_ = true;
            break;
        }
        default:
            break;
    }
}

}  // namespace wp
