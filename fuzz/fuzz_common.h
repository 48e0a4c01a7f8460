// What every fuzz target shares: the Qt application object the program's code expects, a
// message sink that keeps nothing, a reader that turns the fuzzer's bytes into decisions and
// chunks, and the check that stops a run with a message when an invariant breaks.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/message.h"

namespace wp::fuzz {

// Reports a broken invariant and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "invariant broken at %s:%d: %s\n", file, line, what);
    std::abort();
}

#define WP_FUZZ_CHECK(cond) ((cond) ? (void)0 : ::wp::fuzz::Fail(#cond, __FILE__, __LINE__))

// Answers every message with its default answer and keeps nothing, so that a long run neither
// prints nor grows.
class SilentMessageSink : public MessageSink {
  public:
    MsgAnswer show(const MessageRequest& request) override { return request.defaultAnswer; }
};

// The QCoreApplication that queued events and QFile need, made once per process, and the
// silent sink installed for the whole run.
inline void InitProcess(int* argc, char*** argv) {
    static SilentMessageSink sink;
    SetMessageSink(&sink);
    if (!QCoreApplication::instance()) {
        static int fakeArgc = 1;
        static char name[] = "wirepost-fuzz";
        static char* fakeArgv[] = {name, nullptr};
        static QCoreApplication app(fakeArgc, fakeArgv);
    }
    (void)argc;
    (void)argv;
}

// Reads the fuzzer's input front to back. Past the end every read gives zero or empty, so a
// target never needs to check for the end before taking a decision.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size)
        : data_(reinterpret_cast<const char*>(data)), size_(static_cast<qsizetype>(size)) {}

    bool empty() const { return pos_ >= size_; }
    qsizetype remaining() const { return size_ - pos_; }

    std::uint8_t byte() { return empty() ? 0 : static_cast<std::uint8_t>(data_[pos_++]); }
    // Up to n bytes (fewer at the end).
    QByteArrayView take(qsizetype n) {
        qsizetype k = qMin(n, remaining());
        QByteArrayView out(data_ + pos_, k);
        pos_ += k;
        return out;
    }
    QByteArrayView rest() { return take(remaining()); }

  private:
    const char* data_;
    qsizetype size_;
    qsizetype pos_ = 0;
};

// A scratch directory for the whole run (removed at exit), made lazily.
inline const QString& ScratchDir() {
    static std::unique_ptr<QTemporaryDir> dir = [] {
        auto d = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/wirepost-fuzz-XXXXXX");
        if (!d->isValid()) Fail("no temporary directory", __FILE__, __LINE__);
        return d;
    }();
    static const QString path = dir->path();
    return path;
}

}  // namespace wp::fuzz
