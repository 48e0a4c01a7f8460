// A hostile caller played by the test: names that try to leave the receive directory or break
// the code page, numbers out of every range, a planted symlink, a flood without line ends. The
// receiving copy must keep every file inside its receive directory and never follow a link.
#include <QFile>
#include <QThread>

#include "../e2e/scripted_sender.h"
#include "fault_kit.h"

namespace wp::testing {
namespace {

const QByteArray kPayload = RandomBytes(3000, 9);

// A receiving copy and a scripted caller that has shaken hands with it.
class Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        QDir().mkpath(receiver.receiveDir());
        WriteFile(source.path() + QStringLiteral("/DATA.BIN"), kPayload);
    }
    void connect() {
        receiver.receive();
        ASSERT_TRUE(receiver.waitForOutput(kWaitingForCall));
        ASSERT_TRUE(caller.call(receiver.port()));
        ASSERT_TRUE(caller.handshake());
    }
    // Announces one file as `name` with `size`; true when the receiver said "GO!".
    bool announce(const QByteArray& name, const QByteArray& size = "3KB") {
        caller.sendLine("FILES:1");
        caller.sendLine("BYTES:3");
        if (!caller.expect("READY/")) return false;
        caller.sendLine("UPLOAD/");
        caller.sendLine("File:" + name);
        caller.sendLine("Size:" + size);
        return caller.expect("GO!");
    }
    bool sendData() { return caller.sendFile(source.path() + QStringLiteral("/DATA.BIN")); }
    int end() {
        caller.hangUp();
        return receiver.finish(60000);
    }
    std::string shown() { return receiver.output().toStdString(); }
    QStringList stored() { return Entries(receiver.receiveDir()); }

    QTemporaryDir source, outside;
    Copy receiver;
    ScriptedSender caller;
};

struct NameCase {
    const char* label;
    QByteArray name;   // as sent on the "File:" line (code page 932)
    QString expected;  // stored name, or empty when the name must be refused
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class HostileName : public Hostile, public ::testing::WithParamInterface<NameCase> {};

TEST_P(HostileName, StaysInsideTheReceiveDirectoryOrIsRefused) {
    const NameCase& c = GetParam();
    connect();
    ASSERT_TRUE(announce(c.name)) << shown();
    if (c.expected.isEmpty()) {
        caller.expect("OFFLINE/");
        EXPECT_EQ(end(), 1) << shown();
        EXPECT_TRUE(receiver.output().contains(QStringLiteral("受信不可"))) << shown();
        EXPECT_TRUE(stored().isEmpty()) << stored().join(u' ').toStdString();
    } else {
        EXPECT_TRUE(sendData());
        EXPECT_EQ(end(), 0) << shown();
        EXPECT_EQ(stored(), QStringList{c.expected}) << shown();
        EXPECT_EQ(ReadFile(receiver.receiveDir() + c.expected), kPayload);
    }
    EXPECT_EQ(Entries(receiver.dir()),
              (QStringList{QStringLiteral("MODEM.DAT"), QStringLiteral("WIREPOST.INI")}))
        << "a file appeared beside the receive directory";
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/Q7.TXT")));
}

// 表 is 0x95 0x5C in code page 932: its second byte is a "\" that must not split the name.
const NameCase kNames[] = {
    {"dot_dot", "..", {}},
    {"dot", ".", {}},
    {"empty", "", {}},
    {"blanks", "   ", {}},
    {"parent_path", "../E.TXT", QStringLiteral("E.TXT")},
    {"absolute_path", "/tmp/Q7.TXT", QStringLiteral("Q7.TXT")},
    {"backslash_path", "..\\..\\B.TXT", QStringLiteral("B.TXT")},
    {"drive_letter", "C:EVIL.TXT", QStringLiteral("EVIL.TXT")},
    {"only_separators", "/\\:", {}},
    {"control_character",
     "A\x01"
     "B.TXT",
     {}},
    {"escape_sequence", "\x1b[2J.TXT", {}},
    {"delete_character",
     "A\x7f"
     "B.TXT",
     {}},
    {"lone_lead_byte_at_the_end", "AB\x81", {}},
    {"lead_byte_without_a_trail",
     "\x81\x7f"
     "A.TXT",
     {}},
    {"undefined_byte",
     "\xa0"
     "A.TXT",
     {}},
    // A name is stored whole: the 12 bytes of the message box cut nothing from it.
    {"character_across_the_twelfth_byte", "ABCDEFGHIJK\x8a\xbf.TXT",
     QStringLiteral("ABCDEFGHIJK漢.TXT")},
    {"trail_byte_backslash", "\x95\x5c.TXT", QStringLiteral("表.TXT")},
    {"long_name", "LONGFILENAME.TEXT", QStringLiteral("LONGFILENAME.TEXT")},
    // 85 kanji: 170 bytes on the line, 255 on the disk, the longest name a file may have.
    {"longest_name",
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf",
     QString(85, QChar(u'漢'))},
    // One byte more on the disk than a file system takes: refused before any data.
    {"name_too_long",
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf\x8a\xbf"
     "A",
     {}},
};
INSTANTIATE_TEST_SUITE_P(Names, HostileName, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Hostile, AnExistingFileIsKeptAndTheNewOneStoredBeside) {
    WriteFile(receiver.receiveDir() + QStringLiteral("A.TXT"), "old");
    connect();
    ASSERT_TRUE(announce("A.TXT")) << shown();
    EXPECT_TRUE(sendData());
    EXPECT_EQ(end(), 0) << shown();
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("A.TXT")), QByteArray("old"));
    EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("A(1).TXT")), kPayload);
    EXPECT_TRUE(receiver.output().contains(QStringLiteral("保存名:A(1).TXT"))) << shown();
}

// A link planted under the incoming name, pointing at a missing file, a file or a directory
// outside: the received file must not land at the link's target.
TEST_F(Hostile, APlantedSymlinkIsNotFollowed) {
    struct Link {
        const char* name;
        QString target;
    };
    const QString missing = outside.path() + QStringLiteral("/MISSING.TXT");
    const QString existing = outside.path() + QStringLiteral("/EXISTS.TXT");
    WriteFile(existing, "outside");
    const Link links[] = {{"M.TXT", missing}, {"F.TXT", existing}, {"D.TXT", outside.path()}};
    for (const Link& link : links)
        ASSERT_TRUE(
            QFile::link(link.target, receiver.receiveDir() + QString::fromLatin1(link.name)));
    receiver.receive();
    ASSERT_TRUE(receiver.waitForOutput(kWaitingForCall));
    ASSERT_TRUE(caller.call(receiver.port()));
    ASSERT_TRUE(caller.handshake());
    caller.sendLine("FILES:3");
    caller.sendLine("BYTES:9");
    ASSERT_TRUE(caller.expect("READY/"));
    for (const Link& link : links) {
        SCOPED_TRACE(link.name);
        caller.sendLine("UPLOAD/");
        caller.sendLine(QByteArray("File:") + link.name);
        caller.sendLine("Size:3KB");
        ASSERT_TRUE(caller.expect("GO!")) << shown();
        EXPECT_TRUE(sendData());
    }
    EXPECT_EQ(end(), 0) << shown();
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(ReadFile(existing), QByteArray("outside"));
    EXPECT_EQ(Entries(outside.path()), QStringList{QStringLiteral("EXISTS.TXT")});
    for (const Link& link : links) {
        const QString name = QString::fromLatin1(link.name);
        EXPECT_EQ(QFileInfo(receiver.receiveDir() + name).symLinkTarget(), link.target);
        EXPECT_EQ(ReadFile(receiver.receiveDir() + name.left(1) + QStringLiteral("(1).TXT")),
                  kPayload);
    }
}

struct NumberCase {
    const char* label;
    QByteArray files, bytes, size;
    const char* refusedLine;  // the line named in the receive error, or nullptr when accepted
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.label;
}

class HostileNumber : public Hostile, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(HostileNumber, OutOfRangeIsRefusedBeforeAnyData) {
    const NumberCase& c = GetParam();
    connect();
    caller.sendLine("FILES:" + c.files);
    caller.sendLine("BYTES:" + c.bytes);
    const bool ready = caller.expect("READY/");
    bool go = false;
    if (ready) {
        caller.sendLine("UPLOAD/");
        caller.sendLine("File:N.BIN");
        caller.sendLine("Size:" + c.size);
        go = caller.expect("GO!");
    }
    if (c.refusedLine) {
        EXPECT_FALSE(go);
        int code = end();
        EXPECT_EQ(code, 1) << shown();
        EXPECT_TRUE(receiver.output().contains(QStringLiteral("受信エラー\n") +
                                               QString::fromLatin1(c.refusedLine)))
            << shown();
    } else {
        ASSERT_TRUE(go) << shown();
        EXPECT_TRUE(sendData());
        EXPECT_EQ(end(), 0) << shown();
        EXPECT_EQ(ReadFile(receiver.receiveDir() + QStringLiteral("N.BIN")), kPayload);
    }
    EXPECT_TRUE(Entries(receiver.receiveDir()).isEmpty() || !c.refusedLine);
}

const NumberCase kNumbers[] = {
    {"files_huge", "99999999999999999999999", "3", "3KB", "FILES:"},
    {"files_above_16_bits", "32768", "3", "3KB", "FILES:"},
    {"files_negative", "-1", "3", "3KB", "FILES:"},
    {"files_not_a_number", "abc", "3", "3KB", "FILES:"},
    {"bytes_huge", "1", "99999999999999999999999", "3KB", "BYTES:"},
    {"bytes_above_32_bits", "1", "2147483648", "3KB", "BYTES:"},
    {"bytes_negative", "1", "-5", "3KB", "BYTES:"},
    {"bytes_not_a_number", "1", "x1", "3KB", "BYTES:"},
    {"size_huge", "1", "3", "99,999,999,999,999,999,999KB", "Size:"},
    {"size_above_32_bits", "1", "3", "2,147,483,648KB", "Size:"},
    {"size_negative", "1", "3", "-3KB", "Size:"},
    // The size is only shown: no digits read as 0 KB, and the file still comes.
    {"size_not_a_number", "1", "3", "lots", nullptr},
};
INSTANTIATE_TEST_SUITE_P(Numbers, HostileNumber, ::testing::ValuesIn(kNumbers),
                         [](const auto& info) { return std::string(info.param.label); });

qint64 PeakKb(Copy& copy) {
    QFile status(QStringLiteral("/proc/%1/status").arg(copy.process().processId()));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Reads from a raw socket until text has come after what earlier reads consumed from *seen;
// false when the limit passes first.
bool ReadUntil(QTcpSocket& socket, QByteArray* seen, const QByteArray& text, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!seen->contains(text) && t.elapsed() < ms &&
           socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(50);
        *seen += socket.readAll();
    }
    const qsizetype at = seen->indexOf(text);
    if (at < 0) return false;
    seen->remove(0, at + text.size());
    return true;
}

// 32 MB of text without a line end while the receiver waits for the announcement: its memory
// stays bounded and the next real line is still understood.
TEST_F(Hostile, AFloodWithoutLineEndsKeepsMemoryBounded) {
    receiver.receive();
    ASSERT_TRUE(receiver.waitForOutput(kWaitingForCall));
    QTcpSocket socket;
    QByteArray seen;
    socket.connectToHost(QHostAddress::LocalHost, receiver.port());
    ASSERT_TRUE(socket.waitForConnected(60000));
    ASSERT_TRUE(ReadUntil(socket, &seen, "NETMODEM ANSWER\n"));
    socket.write("WIREPOST/CLIENT:\r");
    socket.flush();
    ASSERT_TRUE(ReadUntil(socket, &seen, "WIREPOST/HOST:"));
    // Only once the receiver's handshake is through: before that the flood would push the tag
    // line out of the bounded received text and the call would end without a connection.
    // Its connection notice ("@", CR LF, "@接続しました。") says so.
    ASSERT_TRUE(ReadUntil(socket, &seen, "@\r\n@"));
    const qint64 before = PeakKb(receiver);
    const QByteArray chunk(64 * 1024, 'A');
    for (int i = 0; i < 512 && socket.state() == QAbstractSocket::ConnectedState; ++i) {
        socket.write(chunk);
        while (socket.bytesToWrite() > 1024 * 1024 && socket.waitForBytesWritten(30000)) {
        }
    }
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(30000)) {
    }
    socket.write("\rFILES:1\rBYTES:3\r");
    socket.flush();
    EXPECT_TRUE(ReadUntil(socket, &seen, "READY/", 60000)) << shown();
    const qint64 after = PeakKb(receiver);
    RecordProperty("peak_rss_growth_kb", after - before);
    EXPECT_LT(after - before, 64 * 1024) << "peak memory grew by " << after - before << " KB";
    socket.disconnectFromHost();
    EXPECT_EQ(receiver.finish(60000), 1) << shown();
}

}  // namespace
}  // namespace wp::testing
