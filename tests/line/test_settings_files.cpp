// Settings files with garbage, met where the program uses them: a damaged PORTS.DAT line names
// no device and leaves no lock file, a phone book that cannot give the number says why on the
// call itself, and a receiver over TLS shows what it makes of CALLERS.DAT.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/cp932.h"
#include "core/message.h"
#include "core/wait_clock.h"
#include "line/line_events.h"
#include "line/line_primitives.h"
#include "line/line_ui.h"
#include "line/modem_control.h"
#include "line/netmodem/phone_book.h"
#include "line/port_table.h"
#include "line/serial_comm.h"

namespace wp::testing {
namespace {

const QString kCrlf = QStringLiteral("\r\n");

class ShownLines : public LineUi {
  public:
    void messagesChanged(const QByteArray&, const QByteArray& appended) override {
        text += FromCp932(appended);
    }
    QString text;
};

// The lock files this process holds in the directories the serial library keeps them in (the
// first line of each is its owner's process id). Other tests that run beside this one lock
// their own ptys there at any time: only this process's files say what its call left.
QStringList LockFiles() {
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    QStringList own;
    for (const char* dir : {"/var/lock", "/run/lock", "/var/spool/locks", "/etc/locks"}) {
        for (const QString& entry :
             QDir(QLatin1String(dir)).entryList(QDir::Files | QDir::Hidden)) {
            QFile file(QLatin1String(dir) + u'/' + entry);
            if (file.open(QIODevice::ReadOnly) && file.readLine().trimmed() == self)
                own << file.fileName();
        }
    }
    return own;
}

class SettingsFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ResetGlobals();
        ResetLineText();
        savedProgDir_ = progDir;
        progDir = Sjis(dir.path() + QLatin1Char('/'));
        comLine().SetBackendForTesting(nullptr);
        InstallLineEventHandler();
        SetLineUi(&ui);
        speed = 9600;
        flowControl = 0;
    }
    void TearDown() override {
        comLine().SetOpened(false);
        comLine().SetBackendForTesting(nullptr);
        SetPortOverride({});
        SetLineUi(nullptr);
        progDir = savedProgDir_;
        portIndex = 0;
        ResetGlobals();
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void write(const char* name, const QByteArray& bytes) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // Connect as the caller of number: the failure's messages.
    QStringList failedCall(const QByteArray& number) {
        messages.messages.clear();
        callMode = 1;
        dialNumber = number;
        EXPECT_EQ(Connect(), True);
        EXPECT_FALSE(comLine().Opened());
        return messages.texts();
    }

    QTemporaryDir dir;
    RecordingMessageSink messages;
    ShownLines ui;
    ManualClock clock;
    SteppingPump pump{clock, kTickMs, 2};

  private:
    QByteArray savedProgDir_;
};

TEST_F(SettingsFiles, ADamagedPortsLineNamesNoDeviceAndLeavesNoLockFile) {
    const struct {
        int port;
        QByteArray table;
        const char* reason;
    } cases[] = {
        {1, QByteArray("/dev/tty\0S0\n", 12), "制御文字があります (0x00)"},
        {1, "/dev/ttyS0\x01\x02\n", "制御文字があります (0x01)"},
        {1, "/dev/tty\xff\xfe\n", "UTF-8 として読めない文字があります"},
        {1, "\x1b]0;title\x07/dev/ttyS0\n", "制御文字があります (0x1B)"},
        {1, "/dev/" + QByteArray(2000, 'x') + "\n", "行が長すぎます (1024 バイトまで)"},
        {2, "/dev/ttyS0\n\x82\xa0\x82\xa2\r\n", "UTF-8 として読めない文字があります"},
        {4, "\n\n\n" + QByteArray("net:6401\0", 9), "制御文字があります (0x00)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table.left(40).toHex().toStdString());
        write("PORTS.DAT", c.table);
        portIndex = c.port - 1;
        const QStringList locks = LockFiles();
        EXPECT_EQ(failedCall("123"),
                  QStringList{QStringLiteral("PORTS.DAT の %1 行目が使えません").arg(c.port) +
                              kCrlf + QStringLiteral("理由: ") + QString::fromUtf8(c.reason)});
        EXPECT_EQ(LockFiles(), locks);
        EXPECT_EQ(PortTableProblem(c.port).line, c.port);
        // --port names the line instead: the damaged one is not read.
        SetPortOverride(QStringLiteral("net:0"));
        EXPECT_TRUE(PortTableProblem(c.port).isEmpty());
        SetPortOverride({});
    }
    // A damaged line leaves the other ports' lines as they are.
    write("PORTS.DAT", "net:0\n\x01\n");
    EXPECT_EQ(LoadPortTable(),
              (QStringList{QStringLiteral("net:0"), QString(), QStringLiteral("/dev/ttyS2"),
                           QStringLiteral("/dev/ttyS3")}));
}

// The dial itself says why the phone book gave no address, not only the check before it.
TEST_F(SettingsFiles, APhoneBookThatCannotGiveTheNumberSaysWhyOnTheCall) {
    const QString noDialtone =
        QStringLiteral("ダイヤルトーンがありません。電話回線を確かめて下さい");
    const QString book = path("NETBOOK.DAT");
    const struct {
        QByteArray text;
        QString reason;
    } cases[] = {
        {"1234 127.0.0.1:1\n" + QByteArray(kMaxPhoneBookBytes, '#'),
         book + QStringLiteral(" は大きすぎて読まれません (1024 KB まで)")},
        {"# office\n" + QByteArray("1234\0 127.0.0.1:1\n", 18),
         QStringLiteral("NETBOOK.DAT の 2 行目が使えません: 制御文字があります (0x00)")},
        {"12\xff"
         "34 127.0.0.1:1\n",
         QStringLiteral("NETBOOK.DAT の 1 行目が使えません: UTF-8 として読めない文字があります")},
        {"1234 127.0.0.1\n",
         QStringLiteral("NETBOOK.DAT の 1 行目が使えません: アドレス 127.0.0.1 が誤っています (例 "
                        "192.168.1.20:6401、[::1]:6401)")},
    };
    SetPortOverride(QStringLiteral("net:0"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        write("NETBOOK.DAT", c.text);
        EXPECT_EQ(failedCall("1234"),
                  QStringList{noDialtone + kCrlf + QStringLiteral("理由: ") + c.reason});
        EXPECT_EQ(DialNumberProblem("1234"), c.reason);
    }
}

TEST_F(SettingsFiles, AReceiverOverTlsShowsItsFingerprintAndTheBadLinesOfCallersDat) {
    write("CALLERS.DAT",
          "# who may call\nSHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU\x07 me\n");
    SetPortOverride(QStringLiteral("net:127.0.0.1:0,tls"));
    callMode = 2;
    // The wait for the call has no end of its own: it ends once the lines are shown.
    pump.onPass = [&] {
        if (ui.text.contains(QStringLiteral("誰からの着信も受けません"))) abortFlag = True;
    };
    EXPECT_EQ(Connect(), True);
    pump.onPass = nullptr;
    EXPECT_TRUE(ui.text.contains(QStringLiteral("この WirePost の指紋: SHA256:")))
        << ui.text.toStdString();
    EXPECT_TRUE(ui.text.contains(
        QStringLiteral("CALLERS.DAT の 2 行目が使えません: 制御文字があります (0x07)\r\n")))
        << ui.text.toStdString();
    EXPECT_TRUE(ui.text.contains(path("CALLERS.DAT") +
                                 QStringLiteral(" に相手がいないので、誰からの着信も受けません")))
        << ui.text.toStdString();
    EXPECT_TRUE(QFile::exists(path("WIREPOST.KEY")));
}

}  // namespace
}  // namespace wp::testing
