// The loop that drives an engine over descriptors, run in-process over a pair of pipes. The test
// plays the sender by hand from the loop's own pass callback, so what the loop did in each pass
// is seen without any timing.
#include "fd_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "zmodem/encoder.h"
#include "zmodem/receiver.h"

namespace {

using namespace wp::zmodem;

QByteArray Hex(Type type, HeaderBytes bytes = {}) {
    QByteArray out;
    Encoder().appendHex(out, type, bytes);
    return out;
}

// A receiver's answer goes out in the pass that read what it answers, not after the next poll
// and the next read: on a fast line with errors every byte the sender sends while a request to
// go back waits is thrown away.
TEST(ZmodemToolLoop, AnAnswerLeavesInThePassThatReadItsQuestion) {
    int toLoop[2], fromLoop[2];
    ASSERT_EQ(::pipe2(toLoop, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromLoop, O_CLOEXEC | O_NONBLOCK), 0);
    Receiver receiver([](const FileOffer&, QString*) -> std::unique_ptr<Sink> { return nullptr; });
    const QByteArray init = Hex(ZRINIT).left(6);  // "**", ZDLE, 'B' and the type: any ZRINIT
    QByteArray written;
    int pass = 0, askedIn = -1, answeredIn = -1;
    const auto onPass = [&](qint64) {
        ++pass;
        char buf[4096];
        for (ssize_t n; (n = ::read(fromLoop[0], buf, sizeof buf)) > 0;) written.append(buf, n);
        const qsizetype inits = written.count(init);
        if (askedIn < 0 && inits == 1) {
            const QByteArray ask = Hex(ZRQINIT);
            ASSERT_EQ(::write(toLoop[1], ask.constData(), size_t(ask.size())), ask.size());
            askedIn = pass;
        } else if (askedIn > 0 && answeredIn < 0 && inits >= 2) {
            answeredIn = pass;
        }
        // Done, or given up: the closed line ends the run.
        if ((answeredIn > 0 || pass > 20) && toLoop[1] >= 0) {
            ::close(toLoop[1]);
            toLoop[1] = -1;
        }
    };
    RunEngine(receiver, LineFds{toLoop[0], fromLoop[1]}, false, nullptr, onPass);
    ASSERT_GT(askedIn, 0) << "the receiver's first ZRINIT never came";
    EXPECT_EQ(answeredIn, askedIn + 1) << "asked after pass " << askedIn;
    for (int fd : {toLoop[0], fromLoop[0], fromLoop[1]}) ::close(fd);
    if (toLoop[1] >= 0) ::close(toLoop[1]);
}

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// The engine's file threads signal the loop's wake (a long CRC worked out, data packed ahead):
// the loop's wait ends and the pass after it empties the wake, however often it was signalled,
// so the loop goes back to waiting instead of spinning.
TEST(ZmodemToolLoop, AWakeIsTakenUpInThePassAfterIt) {
    for (const int times : {1, 3}) {
        SCOPED_TRACE(times);
        int toLoop[2], fromLoop[2];
        ASSERT_EQ(::pipe2(toLoop, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(fromLoop, O_CLOEXEC | O_NONBLOCK), 0);
        Receiver receiver(
            [](const FileOffer&, QString*) -> std::unique_ptr<Sink> { return nullptr; });
        const LoopWake wake;
        int pass = 0;
        bool signalled = false, leftSignalled = true;
        const auto onPass = [&](qint64) {
            ++pass;
            char buf[4096];
            while (::read(fromLoop[0], buf, sizeof buf) > 0) {
            }
            if (pass == 1) {
                std::thread([&] {
                    for (int i = 0; i < times; ++i) wake.notifier()();
                }).join();
                signalled = Readable(wake.fd());
                return;
            }
            leftSignalled = Readable(wake.fd());
            ::close(toLoop[1]);  // the closed line ends the run
            toLoop[1] = -1;
        };
        RunEngine(receiver, LineFds{toLoop[0], fromLoop[1]}, false, nullptr, onPass, &wake);
        EXPECT_TRUE(signalled);
        EXPECT_FALSE(leftSignalled);
        for (int fd : {toLoop[0], fromLoop[0], fromLoop[1]}) ::close(fd);
        if (toLoop[1] >= 0) ::close(toLoop[1]);
    }
}

}  // namespace
