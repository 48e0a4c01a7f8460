// A sending copy against a receiver that keeps to the conversation as it stands and speaks
// standard ZMODEM (no offer beyond it), played by the test at the far end of a pty: for every
// file it sees "UPLOAD/", "File:", "Size:" and then nothing until it says "GO!"; then the
// session begins with "rz" and ZRQINIT, and ends with ZFIN answered and "OO" before the next
// "UPLOAD/". Two copies agree on more (the overlap of files); a standard peer never sees it.
#include <gtest/gtest.h>

#include "../line/scripted_modem.h"
#include "copies.h"
#include "zmodem/receiver.h"

namespace wp::testing {
namespace {

using namespace zmodem;

class MemorySink : public Sink {
  public:
    explicit MemorySink(QByteArray* into) : into_(into) {}
    bool write(const char* data, qint64 len) override {
        part_.append(data, len);
        return true;
    }
    bool finish() override {
        *into_ = part_;
        return true;
    }
    void discard() override { part_.clear(); }
    QString storedPath() const override { return QStringLiteral("memory"); }
    QString errorText() const override { return {}; }

  private:
    QByteArray* into_;
    QByteArray part_;
};

class AgainstStandardReceiver : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(pty.openPeer());
        copy.setLine(pty.programEnd());
        for (int i = 0; i < 3; ++i) {
            names << QStringLiteral("F%1.BIN").arg(i);
            data.push_back(RandomBytes(3000 + i, quint32(40 + i)));
            WriteFile(work.path() + QLatin1Char('/') + names.back(), data.back());
        }
    }
    bool seen(const QByteArray& command, int times) const {
        qsizetype n = 0;
        for (const QByteArray& c : modem.commands) n += c.startsWith(command);
        return n >= times;
    }
    // Plays the modem until the command was seen `times` times; false when the copy ended first
    // or it did not come within 30 s.
    bool playUntil(const QByteArray& command, int times = 1) {
        QElapsedTimer t;
        t.start();
        while (!seen(command, times)) {
            if (copy.process().state() == QProcess::NotRunning || t.elapsed() > 30000) return false;
            modem.processEvents();
        }
        return true;
    }
    // One file with a standard receiver, right after "GO!"; the bytes the copy sent meanwhile.
    // What came after the session goes to the modem as text, and into *after.
    QByteArray receiveOne(QByteArray* into, QByteArray* after) {
        Receiver receiver([into](const FileOffer&, QString*) -> std::unique_ptr<Sink> {
            return std::make_unique<MemorySink>(into);
        });
        QElapsedTimer t;
        t.start();
        QByteArray wire;
        receiver.start(t.elapsed());
        while (receiver.active() && t.elapsed() < 30000) {
            pty.write(receiver.takeOutput(1 << 20));
            const QByteArray got = pty.read(20);
            wire += got;
            receiver.onReceived(got, t.elapsed());
            receiver.onTick(t.elapsed());
        }
        pty.write(receiver.takeOutput(1 << 20));
        EXPECT_EQ(receiver.status(), kFinished) << receiver.errorText().toStdString();
        *after = receiver.takeText();
        modem.received(*after);
        return wire;
    }

    QTemporaryDir work;
    PtyPair pty;
    QtEventPump qt;
    ScriptedModem modem{pty, qt};
    Copy copy;
    QStringList names;
    std::vector<QByteArray> data;
};

TEST_F(AgainstStandardReceiver, EachFileWaitsForGoAndEndsItsSessionAsStandard) {
    modem.on("AT", "\r\nOK\r\n");
    modem.on("ATD", "\r\nCONNECT 9600\r\n\r\nWIREPOST/HOST:\r\n");
    modem.on("BYTES:", "READY/\r");
    QStringList paths;
    for (const QString& n : names) paths << work.path() + QLatin1Char('/') + n;
    copy.send(QStringLiteral("123"), paths);
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(playUntil("Size:", i + 1)) << copy.output().toStdString();
        // The lines of the announcement came, in order, and nothing after "Size:".
        const QByteArray name = names[i].toLatin1();
        const QByteArray announced = "UPLOAD/\rFile:" + name + "\rSize:3KB\r";
        ASSERT_TRUE(modem.wire.endsWith(announced)) << modem.wire.right(80).toStdString();
        // Nothing comes before "GO!": a copy that took this peer for one of its own would send
        // its file header now.
        EXPECT_TRUE(pty.read(500).isEmpty());
        pty.write("GO!\r");
        QByteArray got, after;
        const QByteArray wire = receiveOne(&got, &after);
        EXPECT_EQ(got, data[size_t(i)]);
        // "rz", ZRQINIT (hex, type 00) first; the session ends with a ZFIN (type 08) without
        // flags, which the receiver answered, then "OO", and right after it the next line.
        EXPECT_TRUE(wire.startsWith(QByteArray("rz\r**\x18") + "B00"))
            << wire.left(20).toHex().toStdString();
        const QByteArray zfin = QByteArray("**\x18") + "B0800000000";
        const qsizetype fin = wire.indexOf(zfin);
        ASSERT_GE(fin, 0) << wire.toHex().toStdString();
        const qsizetype oo = wire.indexOf("OO", fin);
        ASSERT_GE(oo, 0) << wire.toHex().toStdString();
        const QByteArray next = i + 1 < names.size() ? "UPLOAD/\r" : "OFFLINE/\r";
        const QByteArray rest = wire.mid(oo + 2);
        EXPECT_TRUE(next.startsWith(rest.left(next.size()))) << rest.left(40).toHex().toStdString();
        EXPECT_TRUE(after.isEmpty() || after.startsWith(next.left(after.size())))
            << after.left(40).toHex().toStdString();
    }
    ASSERT_TRUE(playUntil("OFFLINE/")) << copy.output().toStdString();
    copy.finish(60000);
}

}  // namespace
}  // namespace wp::testing
