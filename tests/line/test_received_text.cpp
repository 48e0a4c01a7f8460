// The received text is the same however the line splits what arrives into chunks: line ends,
// dropped LFs, double-byte characters and backspaces, also a backspace right after a line end.
#include <gtest/gtest.h>

#include "core/globals.h"
#include "line/line_events.h"
#include "line/line_primitives.h"
#include "line/serial_comm.h"
#include "memory_line.h"

namespace wp::testing {
namespace {

class ReceivedText : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetGlobals();
        ResetLineText();
        line_ = OpenMemoryLine();
        ASSERT_TRUE(line_);
    }
    void TearDown() override {
        CloseMemoryLine();
        ResetGlobals();
        ResetLineText();
    }
    // Delivers text in the chunks that `cuts` (a bit per position between two bytes) marks.
    void deliverSplit(const QByteArray& text, unsigned cuts) {
        qsizetype from = 0;
        for (qsizetype i = 1; i <= text.size(); ++i) {
            if (i == text.size() || (cuts >> (i - 1) & 1)) {
                line_->deliver(text.mid(from, i - from));
                from = i;
            }
        }
    }

    MemoryLine* line_ = nullptr;
};

TEST_F(ReceivedText, EverySplitIntoChunksGivesTheSameText) {
    struct Case {
        QByteArray received, text, protocol;  // protocol: cmdBuf with the session on
    } cases[] = {
        // A backspace after a line end deletes nothing: the line is complete (and routed).
        {"READY/\r\b", "READY/\r\n", "READY/\r\n"},
        {"GO!\r\bx", "GO!\r\nx", "GO!\r\n"},
        {"ok\r\n\b\b", "ok\r\n", "ok\r\n"},
        {"a\r\b\b\bb\r", "a\r\nb\r\n", "a\r\nb\r\n"},
        // Inside a line it deletes the character before it, also a double-byte one.
        {"ab\bc\r", "ac\r\n", "ac\r\n"},
        {"x\x82\xa0\bq\r", "xq\r\n", "xq\r\n"},
        {"\x82\xa0\x82\xa2\b\b", "", ""},
        {"abc\b\b\b\b\bd\r", "d\r\n", "d\r\n"},
        // An LF is no character: dropped, and a backspace after it deletes what came before.
        {"a\n\bb\r", "b\r\n", "b\r\n"},
        {"a\r\nb\n\b\r", "a\r\n\r\n", "a\r\n"},
    };
    for (const Case& c : cases) {
        ASSERT_LT(c.received.size(), 16);
        for (int session = 0; session < 2; ++session) {
            for (unsigned cuts = 0; cuts < (1u << (c.received.size() - 1)); ++cuts) {
                ResetLineText();
                cmdBuf.clear();
                sessionOn = Integer(session);
                SkipReceived();
                deliverSplit(c.received, cuts);
                SCOPED_TRACE(::testing::Message() << c.received.toHex(' ').toStdString() << " cuts "
                                                  << cuts << " session " << session);
                ASSERT_EQ(txtTerm, c.text);
                if (session) {
                    ASSERT_EQ(cmdBuf, c.protocol);
                }
            }
        }
    }
}

}  // namespace
}  // namespace wp::testing
