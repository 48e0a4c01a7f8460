// On a device without modem status lines (a pty) the carrier is read from the modem's result
// lines. During a file transfer the modem's "NO CARRIER" ends the call within a few seconds,
// while file data that holds the same bytes never does.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "transfer/conversation.h"
#include "zmodem/file_transfer.h"
#include "line_fixture.h"

namespace wp::testing {
namespace {

constexpr qint64 kQuietMs = SerialPortBackend::kResultQuietMs;

class TransferCarrier : public LineOnPty {
protected:
    void SetUp() override {
        LineOnPty::SetUp();
        deliver("\r\nCONNECT 9600\r\n");
        ASSERT_TRUE(comLine().Carrier());
    }
    void TearDown() override {
        comLine().backend()->setTransferRunning(false);
        LineOnPty::TearDown();
    }
    // Lets the clock run for ms while nothing arrives.
    void quiet(qint64 ms) {
        qint64 end = NowMs() + ms;
        while (NowMs() < end) ProcessEvents();
    }
};

// What arrives while a transfer runs, in pieces, each followed by a quiet spell.
TEST_F(TransferCarrier, OnlyAWholeNoCarrierLineFollowedBySilenceEndsTheCall) {
    struct Piece {
        QByteArray bytes;
        qint64 quietMs;
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        bool carrier;
    } cases[] = {
        {"the modem's line, then silence", {{"data\r\nNO CARRIER\r\n", kQuietMs + 100}}, false},
        {"the line split across reads",
         {{"data\r\nNO CARR", 100}, {"IER\r\n", kQuietMs + 100}},
         false},
        {"CR only", {{"data\rNO CARRIER\r", kQuietMs + 100}}, false},
        {"more data after it within the quiet time",
         {{"data\r\nNO CARRIER\r\n", kQuietMs - 500}, {"more data", 10 * kQuietMs}},
         true},
        {"not yet quiet long enough", {{"data\r\nNO CARRIER\r\n", kQuietMs - 500}}, true},
        {"inside a line", {{"dataNO CARRIER\r\n", 10 * kQuietMs}}, true},
        {"without its line end", {{"data\r\nNO CARRIER", 10 * kQuietMs}}, true},
        {"followed by other bytes", {{"data\r\nNO CARRIER\r\nx", 10 * kQuietMs}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        comLine().backend()->setTransferRunning(true);
        for (const Piece& p : c.pieces) {
            deliver(p.bytes);
            quiet(p.quietMs);
        }
        EXPECT_EQ(comLine().Carrier(), c.carrier);
        comLine().backend()->setTransferRunning(false);
        // Back on line for the next case.
        deliver("\r\nCONNECT 9600\r\n");
        ASSERT_TRUE(comLine().Carrier());
    }
}

TEST_F(TransferCarrier, NoCarrierDuringAReceiveEndsItWithinAFewSeconds) {
    QTemporaryDir dir;
    ASSERT_TRUE(comLine().SetRecvFilePath(dir.path() + QStringLiteral("/F.BIN")));
    quiet(500);
    pty.write("\r\nNO CARRIER\r\n");
    qint64 start = NowMs();
    int status = 0;
    EXPECT_FALSE(WatchTransfer(&status));
    EXPECT_EQ(status, -1);
    EXPECT_LT(NowMs() - start, 5000);
    EXPECT_FALSE(comLine().Carrier());
}

// The sender played at the far end of the pty with the same engine; its file is full of the
// modem's words.
class PeerSender : public EventPump {
public:
    PeerSender(PtyPair& pty, EventPump& inner, const QString& path) : pty_(pty), inner_(inner) {
        QString error;
        transfer = zmodem::FileTransfer::Send(path, &error);
        transfer->start(NowMs());
        SetPump(this);
    }
    ~PeerSender() override { SetPump(&inner_); }
    void processEvents() override {
        inner_.processEvents();
        QByteArray in = pty_.read(0);
        if (!in.isEmpty()) transfer->onReceived(in, NowMs());
        transfer->onTick(NowMs());
        transfer->takePurgeRequest();
        pty_.write(transfer->takeOutput(1024));
    }
    std::unique_ptr<zmodem::FileTransfer> transfer;

private:
    PtyPair& pty_;
    EventPump& inner_;
};

TEST_F(TransferCarrier, FileDataHoldingTheModemsWordsMovesIntact) {
    QTemporaryDir dir;
    QByteArray data;
    for (int i = 0; i < 3000; ++i) data += (i % 3 ? "\r\nNO CARRIER\r\n" : "\rNO CARRIER\r");
    QFile f(dir.path() + QStringLiteral("/SRC.TXT"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    PeerSender peer(pty, pump, f.fileName());
    ASSERT_TRUE(comLine().SetRecvFilePath(dir.path() + QStringLiteral("/DST.TXT")));
    int status = -1;
    EXPECT_TRUE(WatchTransfer(&status)) << comLine().TransferErrorText().toStdString();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(comLine().Carrier());
    QFile got(dir.path() + QStringLiteral("/DST.TXT"));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_TRUE(got.readAll() == data);
}

}  // namespace
}  // namespace wp::testing
