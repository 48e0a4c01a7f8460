// The sender's phases, fed by hand under an injected clock: what each header does in which
// phase, and that nothing of one file (errors counted at an offset) carries over to the next.
#include <gtest/gtest.h>

#include "../../common/zmodem_headers.h"
#include "harness.h"
#include "zmodem/decoder.h"
#include "zmodem/encoder.h"

namespace wp::zmodem::test {
namespace {

using namespace headers;

bool Has(const std::vector<int>& types, int type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// A sender of `files` files of `size` bytes each, with a hand that plays the receiver.
struct Hand {
    Sender sender;
    qint64 now = 0;
    Hand(int files, qint64 size)
        : sender([files, size]() mutable -> std::unique_ptr<Source> {
              if (files-- <= 0) return nullptr;
              return std::make_unique<MemorySource>(RandomBytes(size, unsigned(files)));
          }) {
        sender.start(0);
        sender.takeOutput(1 << 20);
    }
    // Feeds `bytes` after `ms` and returns the header types the sender wrote in answer.
    std::vector<int> say(const QByteArray& bytes, qint64 ms = 10) {
        now += ms;
        sender.onTick(now);
        sender.onReceived(bytes, now);
        return HeaderTypes(sender.takeOutput(1 << 20));
    }
};

// Errors are counted per offset of one file: a second file hit at the same offset as many times
// as the first starts its count afresh. A count that carried over fails the second file with
// "too many errors" though no offset of it was ever asked for more than 15 times.
TEST(ZmodemSenderPhases, ErrorsAtAnOffsetAreCountedPerFile) {
    constexpr int kErrorsPerFile = 15;  // below the limit per offset (20), above half of it
    constexpr qint64 kSize = 4096;
    Hand h(2, kSize);
    ASSERT_TRUE(Has(h.say(Zrinit()), ZFILE));
    for (int file = 0; file < 2; ++file) {
        SCOPED_TRACE(file);
        h.say(Hex(ZRPOS, 0));
        for (int i = 0; i < kErrorsPerFile; ++i) {
            // Each request comes well after the round trip the first answer showed (10 ms): it
            // is about the data resent, not a repeat of the one before.
            h.say(Hex(ZRPOS, 0), 200);
            ASSERT_NE(h.sender.status(), kFailed) << h.sender.errorText().toStdString();
        }
        // The whole file (4 KB) goes out in one piece after the last going back, and its ZEOF.
        h.say(Hex(ZACK, kSize), 200);
        const std::vector<int> next = h.say(Zrinit(), 200);
        EXPECT_TRUE(Has(next, file == 0 ? ZFILE : ZFIN));
    }
    EXPECT_NE(h.sender.status(), kFailed);
}

// Which header the sender acts on in which phase: each row puts the sender into a phase by a
// sequence of receiver headers and then feeds one more; the answer (the header types it writes)
// or its absence says whether the pair is taken.
TEST(ZmodemSenderPhases, HeadersActOnlyInTheirPhases) {
    struct Case {
        const char* what;
        std::vector<QByteArray> before;  // after start: the sender is waiting for ZRINIT
        QByteArray header;
        int answer;  // a header type expected in reply; -1: no header in reply
        bool fails;
    } cases[] = {
        {"ZRPOS before ZRINIT is ignored", {}, Hex(ZRPOS, 0), -1, false},
        {"ZACK before ZRINIT is ignored", {}, Hex(ZACK, 0), -1, false},
        {"ZSKIP before ZRINIT is ignored", {}, Hex(ZSKIP), -1, false},
        {"ZRINIT begins the session", {}, Zrinit(), ZFILE, false},
        {"ZRINIT at once after ZFILE is a duplicate", {Zrinit()}, Zrinit(), -1, false},
        {"ZRPOS answers ZFILE with data", {Zrinit()}, Hex(ZRPOS, 0), ZDATA, false},
        {"ZCRC after ZFILE is answered", {Zrinit()}, Hex(ZCRC, 100), ZCRC, false},
        {"ZACK while waiting for ZRPOS is ignored", {Zrinit()}, Hex(ZACK, 100), -1, false},
        {"ZCRC while sending is ignored", {Zrinit(), Hex(ZRPOS, 0)}, Hex(ZCRC, 100), -1, false},
        {"ZSKIP while sending is ignored", {Zrinit(), Hex(ZRPOS, 0)}, Hex(ZSKIP), -1, false},
        {"ZFIN while sending ends the session", {Zrinit(), Hex(ZRPOS, 0)}, Hex(ZFIN), -1, true},
        {"ZRINIT while sending before any ZEOF is a duplicate",
         {Zrinit(), Hex(ZRPOS, 0)},
         Zrinit(),
         -1,
         false},
        {"ZABORT in any phase ends it", {Zrinit()}, Hex(ZABORT), -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A large file: the data phase does not reach its ZEOF within these few steps.
        Hand h(1, 8 << 20);
        for (const QByteArray& b : c.before) h.say(b);
        const std::vector<int> answer = h.say(c.header);
        if (c.answer >= 0) {
            EXPECT_TRUE(Has(answer, c.answer));
        } else if (!c.fails) {
            EXPECT_TRUE(answer.empty());
        }
        EXPECT_EQ(h.sender.status() == kFailed, c.fails);
    }
}

}  // namespace
}  // namespace wp::zmodem::test
