// Received characters as a hostile peer could send them, taken by ReceiveInput and routed by
// ShowMessages. The input is a sequence of steps; each step's first byte says whether routing
// is switched on or off, how long the chunk is and how often it repeats (so that a short input
// can still arrive as one large chunk), and the chunk follows. After every step the received
// text, its read position and cmdBuf must keep their size rules and their shape.
#include <QByteArray>
#include <memory>

#include "core/globals.h"
#include "fuzz_common.h"
#include "line/line_backend.h"
#include "line/line_primitives.h"
#include "line/serial_comm.h"

namespace {

using namespace wp;

// An open line whose received bytes are whatever the current step put there.
class MemoryLine : public LineBackend {
  public:
    QByteArray pending;

    bool open(QString*) override { return open_ = true; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    bool setLineSettings(const LineSettingsValue&, QString*) override { return true; }
    bool setFlowControl(int, QString*) override { return true; }
    bool write(const QByteArray&, QString*) override { return true; }
    qint64 bytesToWrite() const override { return 0; }
    void purgeOutput() override {}
    qint64 bytesAvailable() const override { return pending.size(); }
    QByteArray readAll() override { return std::exchange(pending, {}); }
    bool carrier() const override { return true; }
    QString description() const override { return QStringLiteral("memory"); }

  private:
    bool open_ = false;
};

MemoryLine* line = nullptr;

// The message text keeps its size rule too: it is cut by 4000 bytes whenever it has reached
// 16000, and one routing pass adds at most what the received text held.
constexpr qsizetype kMessageTextBound = kTextLimitBytes + 32767;

void CheckShape() {
    WP_FUZZ_CHECK(txtTerm.size() < 32767);
    WP_FUZZ_CHECK(readPos >= 1 && readPos <= txtTerm.size() + 1);
    WP_FUZZ_CHECK(cmdBuf.size() <= kCmdBufLimitBytes);
    WP_FUZZ_CHECK(cmdBuf.isEmpty() || cmdBuf.endsWith("\r\n"));
    WP_FUZZ_CHECK(txtMes.size() < kMessageTextBound);
    // Every line of the received text and of cmdBuf ends with CR LF: no lone CR, no lone LF.
    for (const QByteArray* text : {&txtTerm, &cmdBuf}) {
        for (qsizetype i = 0; i < text->size(); ++i) {
            char c = text->at(i);
            if (c == '\r') WP_FUZZ_CHECK(i + 1 < text->size() && text->at(i + 1) == '\n');
            if (c == '\n') WP_FUZZ_CHECK(i > 0 && text->at(i - 1) == '\r');
        }
    }
    // Routed lines are protocol lines: never a message line, never a blank one.
    for (qsizetype at = 0; at < cmdBuf.size();) {
        qsizetype end = cmdBuf.indexOf("\r\n", at);
        WP_FUZZ_CHECK(end > at);
        WP_FUZZ_CHECK(cmdBuf.at(at) != '@');
        at = end + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wp::fuzz::InitProcess(argc, argv);
    auto backend = std::make_unique<MemoryLine>();
    line = backend.get();
    comLine().SetBackendForTesting(std::move(backend));
    comLine().SetOpened(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wp::fuzz::Input in(data, size);
    ResetGlobals();
    ResetLineText();
    comLine().InText();  // nothing left over from the previous input
    readPos = 1;
    while (!in.empty()) {
        std::uint8_t step = in.byte();
        if (step & 0x80) sessionOn = static_cast<Integer>(sessionOn ? 0 : 1);
        qsizetype length = (step & 0x40) ? in.byte() * 4 + 1 : (step & 0x0f) + 1;
        int repeat = (step & 0x30) == 0x30 ? 64 : 1 + ((step >> 4) & 3);
        QByteArray chunk = in.take(length).toByteArray().repeated(repeat);
        line->pending += chunk;
        ReceiveInput();
        CheckShape();
    }
    return 0;
}
