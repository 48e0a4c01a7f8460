// A line in memory: each deliver() reaches the program as exactly one received chunk, so a
// test decides where the chunks of a text are split.
#pragma once

#include <memory>

#include "line/line_backend.h"
#include "line/line_events.h"
#include "line/serial_comm.h"

namespace wp::testing {

class MemoryLine : public LineBackend {
  public:
    bool open(QString*) override { return open_ = true; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    bool setLineSettings(const LineSettingsValue&, QString*) override { return true; }
    bool setFlowControl(int, QString*) override { return true; }
    bool write(const QByteArray& data, QString*) override {
        written += data;
        return true;
    }
    qint64 bytesToWrite() const override { return 0; }
    void purgeOutput() override {}
    qint64 bytesAvailable() const override { return in_.size(); }
    QByteArray readAll() override { return std::exchange(in_, QByteArray()); }
    bool carrier() const override { return open_; }
    QString description() const override { return QStringLiteral("memory line"); }

    void deliver(const QByteArray& chunk) {
        in_ += chunk;
        if (listener_) listener_->onReadyRead();
    }

    // A status change or an error of the line.
    void event(int code, const QString& text = {}) {
        if (listener_) listener_->onLineEvent(code, text);
    }

    QByteArray written;

  private:
    bool open_ = false;
    QByteArray in_;
};

// Puts a memory line under the program's serial component, open, with the line event handler
// installed; the returned line stays owned by the component until CloseMemoryLine().
inline MemoryLine* OpenMemoryLine() {
    auto backend = std::make_unique<MemoryLine>();
    MemoryLine* line = backend.get();
    comLine().SetBackendForTesting(std::move(backend));
    if (!comLine().SetOpened(true)) return nullptr;
    InstallLineEventHandler();
    return line;
}

inline void CloseMemoryLine() {
    comLine().SetOpened(false);
    comLine().SetBackendForTesting(nullptr);
}

}  // namespace wp::testing
