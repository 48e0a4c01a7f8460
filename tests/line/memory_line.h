// A line in memory: each deliver() reaches the program as exactly one received chunk, so a
// test decides where the chunks of a text are split.
#pragma once

#include "line/line_backend.h"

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

}  // namespace wp::testing
