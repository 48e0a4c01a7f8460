#include "fd_loop.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "zmodem/pump.h"

namespace wp::zmodem {
namespace {

constexpr qint64 kChunkBytes = qint64{64} * 1024;  // largest read at a time
// Output is made this much at a time, and made again as soon as the port took part of it: a
// pty or a serial port holds a few KB, so the line drains what it took while the engine makes
// (and maybe compresses) the next piece, instead of idling through the making of a large one.
constexpr qint64 kMakeBytes = qint64{16} * 1024;
constexpr int kWritesPerPass = 16;
constexpr qint64 kDrainLimitMs = 30000;  // give up on a line that takes nothing at the end
// After a failure only the abort sequence is still worth sending: a peer that stopped reading
// (the usual cause) must not keep the tool waiting.
constexpr qint64 kFailedDrainLimitMs = 2000;

void SetNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool InputWaiting(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

}  // namespace

qint64 MonotonicMs() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

LoopWake::LoopWake() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

LoopWake::~LoopWake() {
    if (fd_ >= 0) ::close(fd_);
}

std::function<void()> LoopWake::notifier() const {
    return [fd = fd_] {
        const std::uint64_t one = 1;
        // Only a counter at its limit refuses this, and that one is signalled already.
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    };
}

void LoopWake::clear() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
}

RawMode::RawMode(int fd) : fd_(fd) {
    static_assert(sizeof(termios) <= sizeof(state_));
    termios t;
    if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) return;
    std::memcpy(state_, &t, sizeof t);
    saved_ = true;
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
}

RawMode::~RawMode() {
    if (!saved_) return;
    termios t;
    std::memcpy(&t, state_, sizeof t);
    ::tcsetattr(fd_, TCSADRAIN, &t);  // after the last bytes have gone, never flushing them
}

namespace {

// The output descriptor as the shared pump's port: what the descriptor does not take at once
// waits here (bytesQueued() counts it, as a serial port's own buffer is counted; what the
// kernel holds is the port's business, as with a serial device).
class FdPort : public OutputPort {
  public:
    explicit FdPort(int fd) : fd_(fd) {}
    qint64 bytesQueued() const override { return pending_.size(); }
    bool write(const QByteArray& bytes) override {
        pending_ += bytes;
        return flush();
    }
    void purge() override {
        pending_.clear();
        if (::isatty(fd_)) ::tcflush(fd_, TCOFLUSH);
    }
    // Writes what the descriptor takes now; false when it failed.
    bool flush() {
        while (!pending_.isEmpty()) {
            const ssize_t w = ::write(fd_, pending_.constData(), size_t(pending_.size()));
            if (w > 0) {
                pending_.remove(0, qsizetype(w));
                continue;
            }
            return w < 0 && (errno == EAGAIN || errno == EINTR);
        }
        return true;
    }
    bool empty() const { return pending_.isEmpty(); }

  private:
    const int fd_;
    QByteArray pending_;
};

}  // namespace

int RunEngine(Engine& engine, LineFds fds, bool stopAtEnd, void (*progress)(const Engine&),
              const std::function<void(qint64)>& onPass, const LoopWake* wake) {
    SetNonBlocking(fds.in);
    SetNonBlocking(fds.out);
    FdPort port(fds.out);
    QByteArray buffer(kChunkBytes, Qt::Uninitialized);
    qint64 nextProgress = MonotonicMs() + 1000;
    bool inputOpen = true;
    // Hands the port output in passes of kMakeBytes while it takes everything at once, but not
    // past input that has come in meanwhile: an answer to it (a request to go back) should not
    // wait behind output that is then useless.
    const auto pump = [&](qint64 now) {
        for (int i = 0; i < kWritesPerPass; ++i) {
            const PumpResult r = PumpOutput(engine, port, kMakeBytes);
            if (r == PumpResult::PortFailed) {
                engine.abort(now);  // the line is gone: like a lost carrier
                return;
            }
            if (r == PumpResult::Idle || !port.empty()) return;
            if (inputOpen && InputWaiting(fds.in)) return;
        }
    };
    engine.start(MonotonicMs());
    // A sending tool has no text stream to keep clean: it stops once the session ended.
    while (engine.active() && !(stopAtEnd && engine.status() == 0)) {
        pump(MonotonicMs());
        pollfd p[3] = {{fds.in, short(inputOpen ? POLLIN : 0), 0},
                       {fds.out, short(port.empty() ? 0 : POLLOUT), 0},
                       {wake ? wake->fd() : -1, POLLIN, 0}};
        // The line's descriptors, then the wake's (a negative descriptor is not polled).
        const nfds_t n = fds.in == fds.out ? 1 : 2;
        if (n == 1) {
            p[0].events |= p[1].events;
            p[1] = p[2];
        }
        ::poll(p, n + 1, int(kTickMs));
        const qint64 now = MonotonicMs();
        const short outEvents = n == 1 ? p[0].revents : p[1].revents;
        // Woken: the pumps of this pass take up what the engine's threads have.
        if (wake && (p[n].revents & POLLIN)) wake->clear();
        // What came in goes first: a request to go back makes what is queued useless, and an
        // answer the engine makes should not wait behind a long read.
        if (inputOpen && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            // A tty hands out a few KB per read: read on while more is there (up to a limit,
            // and only until the engine has something to say) instead of polling before every
            // read.
            for (qint64 taken = 0; taken < kChunkBytes * 4;) {
                const ssize_t r = ::read(fds.in, buffer.data(), size_t(buffer.size()));
                if (r > 0) {
                    engine.onReceived(QByteArrayView(buffer.constData(), r), now);
                    taken += r;
                    if (engine.hasReply()) break;
                    continue;
                }
                if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    inputOpen = false;  // the line is gone: like a lost carrier
                    engine.abort(now);
                }
                break;
            }
        }
        if ((outEvents & POLLOUT) && !port.flush()) engine.abort(now);
        // An answer to what just came in (a request to go back, and the data from where the
        // peer asked) goes out now, not after the next poll and the next long read: what the
        // peer sends meanwhile is thrown away. The descriptor does not block, so a port that
        // is still full just takes nothing.
        pump(now);
        engine.onTick(now);
        engine.takeText();  // a terminal tool has no text stream to continue
        if (progress && now >= nextProgress) {
            progress(engine);
            nextProgress = now + 1000;
        }
        if (onPass) onPass(now);
    }
    // Write what is left and wait until the line took it.
    const qint64 drainUntil =
        MonotonicMs() + (engine.status() == kFailed ? kFailedDrainLimitMs : kDrainLimitMs);
    if (engine.takePurgeRequest()) port.purge();
    QByteArray rest = engine.takeOutput(kChunkBytes);
    if (!port.write(rest)) return engine.status();
    while (!port.empty() && MonotonicMs() < drainUntil) {
        pollfd p{fds.out, POLLOUT, 0};
        if (::poll(&p, 1, int(kTickMs)) <= 0) continue;
        if (!port.flush()) break;
    }
    if (::isatty(fds.out)) ::tcdrain(fds.out);
    return engine.status();
}

}  // namespace wp::zmodem
