#include <gtest/gtest.h>

#include "core/cp932.h"
#include "line_fixture.h"

namespace wp::testing {
namespace {

TEST_F(LineOnPty, SendLinePutsTextAndOneCrOnTheWire) {
    EXPECT_EQ(SendLine("ATZ"), 0);
    EXPECT_EQ(pty.read(2000, 4), QByteArray("ATZ\r"));
    EXPECT_EQ(pty.read(100), QByteArray());
}

TEST_F(LineOnPty, WaitForFindsTextSplitAcrossChunksInMidLine) {
    // These bytes are in txtTerm before the wait starts and the rest arrive during it. In
    // "xxCONNECT 9600" the match fills positions 3 to 9, so readPos must end at 10.
    deliver("xxCON");
    pty.write("NECT 9600\r");
    EXPECT_EQ(WaitFor("CONNECT"), 0);
    // Just past the match, not past the line end.
    EXPECT_EQ(txtTerm.mid(readPos - 1, 5), QByteArray(" 9600"));
}

TEST_F(LineOnPty, DoubleByteCharacterSplitAcrossChunksAppearsWhole) {
    // The first half of あ comes behind an "a" in the same write: once the "a" shows, the
    // chunk has been taken, and the half character must have been held back.
    deliver("a\x82");
    EXPECT_EQ(txtTerm, QByteArray("a"));
    deliver("\xa0");
    EXPECT_EQ(txtTerm, QByteArray("a\x82\xa0"));
}

TEST_F(LineOnPty, LineEndsAndBackspacesAreNormalised) {
    // A lone CR gains an LF, a lone LF is dropped, and a backspace reaches back into an earlier
    // chunk. With "xy" the size ends at 2 as it began, so deliver() returns on a moved readPos or
    // after its two seconds.
    struct Case {
        QByteArray before, chunk, after;
    } cases[] = {
        {"", "a\r\nb", "a\r\nb"},
        {"", "a\rb", "a\r\nb"},
        {"", "a\nb", "ab"},
        {"", "ab\bc", "ac"},
        {"xy", "\bz", "xz"},
        // A backspace deletes a whole double-byte character, also at the end of the received
        // text.
        {"", "\x82\xa0\bq", "q"},
        {"\x82\xa0", "\bq", "q"},
    };
    for (const Case& c : cases) {
        txtTerm = c.before;
        SkipReceived();
        deliver(c.chunk);
        EXPECT_EQ(txtTerm, c.after) << c.chunk.toHex().toStdString();
    }
}

TEST_F(LineOnPty, SizeRuleCutsTheFrontAndMovesReadPos) {
    // 16000 bytes plus the new one end as 12001, so 4000 went from the front and readPos 5000
    // became 1000. A readPos of 100 lay inside the cut and stops at 1. With 15999 the total of
    // 16000 is still allowed.
    struct Case {
        int size;
        Integer readPos, expectedReadPos;
        qsizetype expectedSize;
    } cases[] = {
        {16000, 5000, 1000, 12001},
        {16000, 100, 1, 12001},
        {15999, 5000, 5000, 16000},
    };
    for (const Case& c : cases) {
        txtTerm = QByteArray(c.size, 'x');
        readPos = c.readPos;
        deliver("z");
        EXPECT_EQ(readPos, c.expectedReadPos) << c.size;
        EXPECT_EQ(txtTerm.size(), c.expectedSize) << c.size;
    }
}

TEST_F(LineOnPty, SizeRuleNeverSplitsALineEnd) {
    // Unrouted lines whose CR LF straddles the cut: the LF goes with its CR, and the message
    // line after it is still one.
    txtTerm = QByteArray(kTextCutBytes - 1, 'x') + "\r\n@after the cut\r\n";
    txtTerm += QByteArray(kTextLimitBytes - txtTerm.size(), 'y');
    readPos = 1;
    deliver("\r");
    EXPECT_EQ(txtTerm.left(16), QByteArray("@after the cut\r\n"));
    EXPECT_EQ(readPos, 1);
    // The session starts after the cut, so that routing cannot take the message line out of
    // txtTerm before the checks above.
    sessionOn = 1;
    ReceiveInput();
    EXPECT_EQ(txtMes, QByteArray("after the cut\r\n"));
    EXPECT_FALSE(cmdBuf.contains("after the cut"));
}

TEST_F(LineOnPty, AHugeBurstKeepsTheReceivedTextSmall) {
    writeWhilePumping(QByteArray(100000, 'x'));
    pumpUntil([] { return comLine().InCount() == 0 && txtTerm.size() > 0; });
    for (int i = 0; i < 50; ++i) ProcessEvents();
    EXPECT_LT(txtTerm.size(), 32767);
    EXPECT_GE(readPos, 1);
}

TEST_F(LineOnPty, AFloodOfBareCrsKeepsTheReceivedTextSmall) {
    sessionOn = 1;
    // A bare CR is stored as CR LF, so these would grow to 120000 bytes if nothing were taken out.
    writeWhilePumping(QByteArray(60000, '\r'));
    for (int i = 0; i < 50; ++i) ProcessEvents();
    EXPECT_LT(txtTerm.size(), 32767);
    EXPECT_GE(readPos, 1);
    EXPECT_LE(readPos, txtTerm.size() + 1);
}

TEST_F(LineOnPty, TheOtherEndGoingAwayClosesTheLineOnce) {
    int errors = 0;
    // Replaces the installed handler, so errors are counted and open no message box. The passes
    // after the close give a repeated report time to turn up.
    comLine().LineEvent = [&](int code) {
        if (code > 1000) ++errors;
    };
    pty.stop();
    pumpUntil([] { return !comLine().Opened(); });
    for (int i = 0; i < 20; ++i) ProcessEvents();
    EXPECT_FALSE(comLine().Opened());
    EXPECT_LE(errors, 1);
}

TEST_F(LineOnPty, WaitForEitherPrefersTheSecondText) {
    deliver("CONNECT 9600\r\nBUSY\r\n");
    EXPECT_EQ(WaitForEither("CONNECT", "BUSY"), 1);
}

TEST_F(LineOnPty, WaitForTimesOutAfterSixtySecondsOfClock) {
    qint64 start = NowMs();
    EXPECT_EQ(WaitFor("NEVER"), True);
    qint64 waited = NowMs() - start;
    EXPECT_GT(waited, 60000);
    EXPECT_LT(waited, 61000);
}

TEST_F(LineOnPty, ReadLineReturnsACompleteLine) {
    deliver("abc\r\n");
    EXPECT_EQ(ReadLine(QByteArray()), QByteArray("abc"));
    EXPECT_EQ(readPos, txtTerm.size() + 1);
}

TEST_F(LineOnPty, ReadLineGivesUpOnAnIncompleteLineAfterTenSeconds) {
    deliver("abc");
    qint64 start = NowMs();
    EXPECT_EQ(ReadLine(QByteArray()), QByteArray());
    qint64 waited = NowMs() - start;
    EXPECT_GT(waited, 10000);
    EXPECT_LT(waited, 11000);
}

// The other side's pager waits for a key: ReadLine answers with a lone CR and goes on reading.
struct PagerPeer : EventPump {
    PagerPeer(PtyPair& p, EventPump& i) : pty(p), inner(i) {}
    void processEvents() override {
        inner.processEvents();
        if (!answered && pty.read(0) == QByteArray("\r")) {
            answered = true;
            pty.write("\r\nnext line\r\n");
        }
    }
    PtyPair& pty;
    EventPump& inner;
    bool answered = false;
};

TEST_F(LineOnPty, ReadLineAnswersAPagerPrompt) {
    deliver("more>");
    PagerPeer peer(pty, pump);
    SetPump(&peer);
    QByteArray line = ReadLine(QByteArray());
    // peer has no destructor that restores the pump, so this must happen before it goes out of
    // scope.
    SetPump(&pump);
    EXPECT_TRUE(peer.answered);
    EXPECT_EQ(line, QByteArray("next line"));
}

TEST_F(LineOnPty, CompleteLinesAreRoutedWhileTheSessionIsOn) {
    sessionOn = 1;
    // The empty line and the one holding just spaces reach neither buffer.
    deliver(Sjis(u"@接続しました。") + "\rREADY/\r\r   \r");
    EXPECT_EQ(txtMes, Sjis(u"接続しました。") + "\r\n");
    EXPECT_EQ(cmdBuf, QByteArray("READY/\r\n"));
    localMsg = "@one\r\n@two\r\n";
    ShowMessages();
    EXPECT_EQ(txtMes, Sjis(u"接続しました。") + "\r\none\r\ntwo\r\n");
    EXPECT_EQ(localMsg, QByteArray());
}

TEST_F(LineOnPty, LinesWaitUnroutedUntilTheSessionIsOn) {
    deliver("@early\r");
    EXPECT_EQ(txtMes, QByteArray());
    sessionOn = 1;
    // The first look at the line once the session is on routes them, whether or not more
    // characters have come.
    ReceiveInput();
    EXPECT_EQ(txtMes, QByteArray("early\r\n"));
}

TEST_F(LineOnPty, AFloodOfProtocolLinesKeepsCmdBufBounded) {
    sessionOn = 1;
    QByteArray lines;
    // Stored with CR LF, these lines come to 208890 bytes, so old ones have to go. The check on
    // the start of cmdBuf shows that the cut falls at the beginning of a line.
    for (int i = 0; i < 20000; ++i) lines += "JUNK" + QByteArray::number(i) + "\r";
    writeWhilePumping(lines);
    pumpUntil([] { return cmdBuf.contains("JUNK19999"); });
    EXPECT_LE(cmdBuf.size(), kCmdBufLimitBytes);
    EXPECT_TRUE(cmdBuf.startsWith("JUNK"));
    EXPECT_TRUE(cmdBuf.endsWith("JUNK19999\r\n"));
}

TEST_F(LineOnPty, AbortEndsEveryWaitAtOnce) {
    abortFlag = True;
    // An unchanged pass count shows that the waits look at abortFlag before they pump events.
    int before = pump.passes;
    EXPECT_EQ(WaitFor("X"), True);
    EXPECT_EQ(WaitForEither("X", "Y"), True);
    EXPECT_EQ(ReadLine(QByteArray()), QByteArray());
    EXPECT_EQ(pump.passes, before);
    WaitSent();  // processes events once, then returns
    EXPECT_EQ(pump.passes, before + 1);
}

}  // namespace
}  // namespace wp::testing
