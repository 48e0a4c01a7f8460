// A new user's first call: it works, or the message says why at once. The port that cannot be
// opened names its device and the cause, the modem that does not answer names its line, the
// network modem says why a number cannot be dialled, a call to an address goes through the
// network modem whatever the port table says, and the receiver shows where it takes calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>

#include "../common/pty_pair.h"
#include "../common/refusing_port.h"
#include "../netmodem/line_rig.h"
#include "core/cp932.h"
#include "core/message.h"
#include "core/wait_clock.h"
#include "line/device_problem.h"
#include "line/handshake.h"
#include "line/line_events.h"
#include "line/line_primitives.h"
#include "line/line_ui.h"
#include "line/modem_control.h"
#include "line/port_table.h"
#include "line/serial_comm.h"

namespace wp::testing {
namespace {

const QString kCrlf = QStringLiteral("\r\n");

QString WithReason(const QString& message, const QString& reason) {
    return message + kCrlf + QStringLiteral("理由: ") + reason;
}

// What the communication window was shown, in order: "message:" and the appended text,
// "dial:" and the caption of the call progress dialog.
class RecordingUi : public LineUi {
  public:
    void messagesChanged(const QByteArray&, const QByteArray& appended) override {
        events << QStringLiteral("message:") + FromCp932(appended);
    }
    void showWaitDial(const QString& caption, const QString&) override {
        events << QStringLiteral("dial:") + caption;
    }
    QStringList events;
};

// Runs its step after each pass of the stepping pump, so a test can play the other side of a
// call while Connect waits. A wait for a call has no limit of its own: far beyond what the
// call may take, the pump stops it.
class Acting : public EventPump {
  public:
    Acting(EventPump& inner, std::function<void()> step) : inner_(inner), step_(std::move(step)) {
        SetPump(this);
    }
    ~Acting() override { SetPump(&inner_); }
    void processEvents() override {
        inner_.processEvents();
        step_();
        if (++passes_ == 20000) abortFlag = True;
    }

  private:
    int passes_ = 0;
    EventPump& inner_;
    std::function<void()> step_;
};

// The real serial component with the port chosen from the port table of a program directory
// of the test's own; the wait clock is injected.
class FirstCall : public ::testing::Test {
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
        ResetGlobals();
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void write(const char* name, const QByteArray& bytes) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // Connect as the caller of number on the line of entry (as --port gives it), with nobody
    // playing the other side: the failure's messages.
    QStringList failedCall(const QString& entry, const QByteArray& number) {
        messages.messages.clear();
        SetPortOverride(entry);
        callMode = 1;
        dialNumber = number;
        const qint64 start = NowMs();
        EXPECT_EQ(Connect(), True);
        EXPECT_LT(NowMs() - start, 10000) << "the cause was known at once";
        EXPECT_FALSE(comLine().Opened());
        EXPECT_EQ(connected, 0);
        return messages.texts();
    }

    QTemporaryDir dir;
    RecordingMessageSink messages;
    RecordingUi ui;
    ManualClock clock;
    SteppingPump pump{clock, kTickMs, 2};

  private:
    QByteArray savedProgDir_;
};

// --- Opening the port ------------------------------------------------------------------------

TEST_F(FirstCall, APortThatCannotBeOpenedNamesTheDeviceAndTheCause) {
    write("plain.txt", "not a device");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    struct Case {
        QString entry;
        QString reason;
    };
    std::vector<Case> cases = {
        {QStringLiteral("/dev/wirepost-nonexistent"),
         QStringLiteral("/dev/wirepost-nonexistent: その装置はありません")},
        {path("no-dir/ttyS0"), path("no-dir/ttyS0") + QStringLiteral(": その装置はありません")},
        {path("plain.txt"),
         path("plain.txt") + QStringLiteral(" は通信ポートの装置ではありません")},
        {path("fifo"), path("fifo") + QStringLiteral(" は通信ポートの装置ではありません")},
        {QStringLiteral("6402"), QStringLiteral("6402 は装置でもネットワークモデムでもありません "
                                                "(ネットワークモデムは net:6402)")},
        {QStringLiteral("192.168.1.20:6401"),
         QStringLiteral("192.168.1.20:6401 は装置でもネットワークモデムでもありません "
                        "(ネットワークモデムは net:192.168.1.20:6401)")},
        {QStringLiteral("COM1"),
         QStringLiteral("COM1 は Windows の通信ポートの名前です (Linux では /dev/ttyS0 や "
                        "/dev/ttyUSB0 のように書きます)")},
        {QStringLiteral("net:abc"),
         QStringLiteral("ネットワークモデムのアドレスが誤っています: net:abc")},
    };
    // Permissions hold only for a user who is not root.
    if (::geteuid() != 0) {
        write("locked", "");
        ASSERT_EQ(::chmod(QFile::encodeName(path("locked")).constData(), 0), 0);
        cases.push_back(
            {path("locked"),
             path("locked") + QStringLiteral(" を開く権限がありません (dialout グループに入"
                                             "って下さい: sudo usermod -aG dialout "
                                             "$USER、その後ログインし直す)")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        EXPECT_EQ(failedCall(c.entry, "123"),
                  QStringList{WithReason(QStringLiteral("通信ポートが誤っています"), c.reason)});
    }
}

// The serial library refuses a device whose lock file a live process holds; the message names
// the process, and the device opens once the lock is gone.
TEST_F(FirstCall, ADeviceAnotherProgramHoldsNamesTheProgram) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const QString lockPath = DeviceLockFilePath(pty.programEnd());
    ASSERT_FALSE(lockPath.isEmpty());
    QLockFile lock(lockPath);
    ASSERT_TRUE(lock.tryLock(0)) << lockPath.toStdString();
    const QString self = QStringLiteral("%1 %2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(QFileInfo(QCoreApplication::applicationFilePath())
                                      .fileName()
                                      .left(15));  // as the system keeps a program's name
    EXPECT_EQ(failedCall(pty.programEnd(), "123"),
              QStringList{WithReason(
                  QStringLiteral("通信ポートが誤っています"),
                  pty.programEnd() + QStringLiteral(" は他のプログラムが使用中です (プロセス ") +
                      self + QStringLiteral(")"))});
    lock.unlock();
    QString error;
    EXPECT_TRUE(comLine().SetPort(1, pty.programEnd(), &error));
    EXPECT_TRUE(comLine().SetOpened(true, &error)) << error.toStdString();
}

// The causes that the test cannot bring about as root, or without the hardware, from the
// system's error number and what was found about the device.
TEST(DeviceOpenReason, EachCauseNamesTheDeviceAndWhatToDo) {
    struct Case {
        const char* entry;
        int error;
        DeviceLockHolder holder;
        const char* group;
        const char* reason;
    } cases[] = {
        {"/dev/ttyS0",
         EACCES,
         {},
         "dialout",
         "/dev/ttyS0 を開く権限がありません (dialout グループに入って下さい: sudo usermod -aG "
         "dialout $USER、その後ログインし直す)"},
        {"/dev/ttyACM0",
         EPERM,
         {},
         "uucp",
         "/dev/ttyACM0 を開く権限がありません (uucp グループに入って下さい: sudo usermod -aG uucp "
         "$USER、その後ログインし直す)"},
        {"/dev/ttyS0",
         EACCES,
         {},
         "",
         "/dev/ttyS0 を開く権限がありません (dialout グループに入って下さい: sudo usermod -aG "
         "dialout $USER、その後ログインし直す)"},
        {"ttyUSB0", EBUSY, {}, "dialout", "/dev/ttyUSB0 は他のプログラムが使用中です"},
        {"/dev/ttyUSB0",
         0,
         {4321, QStringLiteral("minicom")},
         "dialout",
         "/dev/ttyUSB0 は他のプログラムが使用中です (プロセス 4321 minicom)"},
        {"/dev/ttyUSB0",
         EBUSY,
         {4321, {}},
         "dialout",
         "/dev/ttyUSB0 は他のプログラムが使用中です (プロセス 4321)"},
        {"/dev/nonexistent", ENOENT, {}, "dialout", "/dev/nonexistent: その装置はありません"},
        {"/dev/ttyS3",
         EIO,
         {},
         "dialout",
         "/dev/ttyS3 を開けません: 装置が応答しません (その通信ポートの機器が無いか、接続されていま"
         "せん)"},
        {"/dev/ttyS0", 0, {}, "dialout", "/dev/ttyS0 を開けません: library text"},
        {"6402",
         ENOENT,
         {},
         "dialout",
         "6402 は装置でもネットワークモデムでもありません (ネットワークモデムは net:6402)"},
        {"localhost:6401",
         ENOENT,
         {},
         "dialout",
         "localhost:6401 は装置でもネットワークモデムでもありません (ネットワークモデムは "
         "net:localhost:6401)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        DeviceOpenFacts facts;
        facts.error = c.error;
        facts.holder = c.holder;
        facts.group = QString::fromLatin1(c.group);
        facts.libraryText = QStringLiteral("library text");
        EXPECT_EQ(DeviceOpenReason(QString::fromLatin1(c.entry), facts).toStdString(),
                  std::string(c.reason));
    }
    // A cause without words of its own keeps the system's.
    DeviceOpenFacts loop;
    loop.error = ELOOP;
    EXPECT_EQ(
        DeviceOpenReason(QStringLiteral("/dev/ttyS0"), loop),
        QStringLiteral("/dev/ttyS0 を開けません: ") + QString::fromLocal8Bit(std::strerror(ELOOP)));
}

// --- The network modem's listening address ---------------------------------------------------

TEST_F(FirstCall, AReceiverWhoseAddressCannotBeListenedOnSaysWhy) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const QString taken = QStringLiteral("127.0.0.1:%1").arg(holder.serverPort());
    struct Case {
        QString entry;
        QString reason;
    } cases[] = {
        {QStringLiteral("net:") + taken,
         taken + QStringLiteral(" は他のプログラムが使用中です (別のポートを選んで下さい)")},
        // A documentation address: never one of this machine's.
        {QStringLiteral("net:192.0.2.1:6401"),
         QStringLiteral("192.0.2.1 はこのパソコンのアドレスではありません")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        messages.messages.clear();
        ui.events.clear();
        SetPortOverride(c.entry);
        callMode = 2;
        EXPECT_EQ(Connect(), True);
        EXPECT_EQ(messages.texts(),
                  QStringList{WithReason(QStringLiteral("着信を待てません"), c.reason)});
        EXPECT_FALSE(
            ui.events.join(QLatin1Char('|')).contains(QStringLiteral("着信を待つアドレス")));
    }
}

// The receiver names the address callers dial before it waits, and a caller that dials it is
// answered.
TEST_F(FirstCall, TheReceiverShowsTheAddressItTakesCallsOn) {
    SetPortOverride(QStringLiteral("net:0"));
    callMode = 2;
    const QString shown = QStringLiteral("message:着信を待つアドレス: ");
    std::unique_ptr<wp::test::ModemLine> caller;
    bool tagSent = false;
    Acting other(pump, [&] {
        if (!caller) {
            for (const QString& event : ui.events) {
                if (!event.startsWith(shown)) continue;
                caller = std::make_unique<wp::test::ModemLine>();
                caller->send("ATE0\rATDT" + event.mid(shown.size()).trimmed().toLatin1() + "\r");
            }
        } else if (!tagSent && caller->received.contains("CONNECT")) {
            tagSent = true;
            caller->send("\r\n" + programTag + "/CLIENT:\r\n");
        }
    });
    ASSERT_EQ(Connect(), 0) << messages.texts().join(QLatin1Char('|')).toStdString();
    const QString address = comLine().backend()->listeningAddress();
    ASSERT_TRUE(address.startsWith(QStringLiteral("127.0.0.1:"))) << address.toStdString();
    EXPECT_NE(address, QStringLiteral("127.0.0.1:0"));
    // The address first, on a line of its own, then the wait.
    ASSERT_GE(ui.events.size(), 2);
    EXPECT_EQ(ui.events[0], shown + address + kCrlf);
    EXPECT_EQ(ui.events[1], QStringLiteral("dial:受信待機"));
    EXPECT_TRUE(caller->received.contains(programTag + "/HOST:"));
    HangUp();
}

// A connection that never says it is this program: the wait for its tag ends at its limit with
// the cause, and the call counts as a stray one (a receiver without a window waits again).
TEST_F(FirstCall, ACallerThatNeverShakesHandsIsAStrayCall) {
    SetPortOverride(QStringLiteral("net:0"));
    callMode = 2;
    const QString shown = QStringLiteral("message:着信を待つアドレス: ");
    std::unique_ptr<wp::test::ModemLine> caller;
    Acting other(pump, [&] {
        if (caller) return;
        for (const QString& event : ui.events) {
            if (!event.startsWith(shown)) continue;
            caller = std::make_unique<wp::test::ModemLine>();
            caller->send("ATE0\rATDT" + event.mid(shown.size()).trimmed().toLatin1() + "\r");
        }
    });
    const qint64 start = NowMs();
    EXPECT_EQ(Connect(), True);
    EXPECT_GE(NowMs() - start, 60'000);
    EXPECT_TRUE(LastCallWasNoWirePostCall());
    EXPECT_TRUE(messages.texts().contains(QStringLiteral("中断しました\r\n理由: 相手から ") +
                                          QString::fromLatin1(programTag) +
                                          QStringLiteral("/CLIENT: が届きません (相手は WirePost "
                                                         "ではありません)")))
        << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(connected, 0);
}

// Nobody takes the call at the address: the modem's NO CARRIER says so, and the cause with it.
TEST_F(FirstCall, AnAddressNobodyListensOnSaysWhy) {
    RefusingPort nobody;
    const QByteArray dialled = nobody.address().toLatin1();
    EXPECT_EQ(
        failedCall(QStringLiteral("net:0"), dialled),
        QStringList{QStringLiteral("相手のモデムと接続できませんでした\r\n理由: ") +
                    nobody.address() + QStringLiteral(" に接続できません (Connection refused)")});
}

// --- What the network modem cannot dial ------------------------------------------------------

TEST_F(FirstCall, TheNetworkModemSaysWhyANumberCannotBeDialled) {
    const QString book = path("NETBOOK.DAT");
    const QString noDialtone =
        QStringLiteral("ダイヤルトーンがありません。電話回線を確かめて下さい");
    const QString refused = QStringLiteral("モデムがコマンドを受け付けませんでした");
    struct Case {
        QByteArray number;
        QByteArray bookText;  // null: no phone book
        QString message;
    } cases[] = {
        {"0312345678",
         {},
         WithReason(noDialtone, QStringLiteral("0312345678 は NETBOOK.DAT にありません (") + book +
                                    QStringLiteral(" がありません)"))},
        {"03-1234-5678", "2001 127.0.0.1:1\n",
         WithReason(noDialtone,
                    QStringLiteral("0312345678 は NETBOOK.DAT にありません (") + book + u')')},
        {"friendpc",
         {},
         WithReason(
             refused,
             QStringLiteral("friendpc はアドレスとしてポートがありません (例 friendpc:6401)"))},
        {"friendpc:99999",
         {},
         WithReason(refused, QStringLiteral("friendpc:99999 はアドレスとして誤っています (例 "
                                            "192.168.1.20:6401、[::1]:6401)"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number.toStdString());
        QFile::remove(book);
        if (!c.bookText.isNull()) write("NETBOOK.DAT", c.bookText);
        EXPECT_EQ(failedCall(QStringLiteral("net:0"), c.number), QStringList{c.message});
    }
}

// The check the front end makes before it dials: the dial string as Connect composes it,
// against the entry Connect will use.
TEST_F(FirstCall, ADialStringIsCheckedBeforeDiallingAgainstThePortItWillUse) {
    write("NETBOOK.DAT", "2001 127.0.0.1:6401\n");
    const QString book = path("NETBOOK.DAT");
    struct Case {
        const char* override;  // --port; "" for the port table's default /dev/ttyS0
        const char* prefix;
        QByteArray number;
        QString problem;
    } cases[] = {
        {"", "", "127.0.0.1:6401", {}},  // through a network modem of its own
        {"", "", "[::1]:6401", {}},
        {"", "", "0312345678", {}},  // a number is the modem's business
        // The line the user named may be the network modem on a pty (wirepost-modem).
        {"/dev/ttyUSB0", "", "192.168.1.20:6401", {}},
        // A word no modem dials: a host name without its port.
        {"/dev/ttyUSB0", "", "friendpc",
         QStringLiteral("friendpc はアドレスとしてポートがありません (例 friendpc:6401)")},
        {"/dev/ttyUSB0", "9,W", "0312345678", {}},
        {"net:0", "", "2001", {}},
        {"net:0", "0,", "2001", {}},  // the outside-line prefix is dropped as the modem drops it
        {"net:0", "", "0312345678",
         QStringLiteral("0312345678 は NETBOOK.DAT にありません (") + book + u')'},
        {"net:0", "", "friendpc",
         QStringLiteral("friendpc はアドレスとしてポートがありません (例 friendpc:6401)")},
        {"net:0", "9W", "friendpc",
         QStringLiteral("friendpc はアドレスとしてポートがありません (例 friendpc:6401)")},
        {"net:0", "", "", QStringLiteral("ダイヤルする番号がありません")},
        {"net:0", "", "03!12", QStringLiteral("03!12 は電話番号でもアドレスでもありません")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.override) + " " + c.prefix + c.number.toStdString());
        SetPortOverride(QString::fromLatin1(c.override));
        outsidePrefix = c.prefix;
        EXPECT_EQ(DialNumberProblem(c.number).toStdString(), c.problem.toStdString());
    }
}

// --- A call to an address --------------------------------------------------------------------

TEST_F(FirstCall, AnAddressIsDialledThroughTheNetworkModemUnlessTheUserNamedTheLine) {
    struct Case {
        const char* table;     // PORTS.DAT; null: none, the default /dev/ttyS0
        const char* override;  // --port
        const char* dial;
        const char* entry;
    } cases[] = {
        {nullptr, "", "T127.0.0.1:6401", "net:0"},
        {nullptr, "", "T[::1]:6401", "net:0"},
        {nullptr, "", "T0,host.example:6401", "net:0"},
        {nullptr, "", "T0312345678", "/dev/ttyS0"},
        {nullptr, "", "Tfriendpc", "/dev/ttyS0"},
        {"/dev/ttyUSB1\n", "", "T127.0.0.1:6401", "net:0"},
        {"net:6401,paced\n", "", "T127.0.0.1:6401", "net:6401,paced"},
        {nullptr, "/dev/ttyUSB0", "T127.0.0.1:6401", "/dev/ttyUSB0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table ? c.table : "-") + " " + c.override + " " + c.dial);
        QFile::remove(path("PORTS.DAT"));
        if (c.table) write("PORTS.DAT", c.table);
        SetPortOverride(QString::fromLatin1(c.override));
        EXPECT_EQ(PortSpecForDial(1, c.dial), QString::fromLatin1(c.entry));
    }
}

// "--send 127.0.0.1:PORT" with the port table's default /dev/ttyS0 reaches the network modem
// that listens there, and the two copies shake hands.
TEST_F(FirstCall, ACallToAnAddressFromTheDefaultPortReachesTheListener) {
    wp::test::ModemLine callee;
    ASSERT_NE(callee.modem->listeningPort(), 0);
    callee.send("ATE0\r");
    callMode = 1;
    dialNumber = "127.0.0.1:" + QByteArray::number(callee.modem->listeningPort());
    bool answered = false;
    bool tagSent = false;
    Acting other(pump, [&] {
        if (!answered && callee.rings > 0) {
            answered = true;
            callee.send("ATA\r");
        } else if (answered && !tagSent && callee.received.contains("CONNECT")) {
            tagSent = true;
            callee.send("\r\n" + programTag + "/HOST:\r\n");
        }
    });
    ASSERT_EQ(Connect(), 0) << messages.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(comLine().PortEntry(), QStringLiteral("net:0"));
    EXPECT_TRUE(comLine().backend()->isNetworkModem());
    EXPECT_TRUE(callee.received.contains(programTag + "/CLIENT:"));
    HangUp();
    EXPECT_TRUE(messages.messages.empty()) << messages.texts().join(QLatin1Char('|')).toStdString();
}

// --- A modem that does not answer ------------------------------------------------------------

TEST_F(FirstCall, ANetworkModemThatRefusesTheInitialisationIsNamed) {
    initString = "AT&K3";
    SetPortOverride(QStringLiteral("net:0"));
    callMode = 1;
    dialNumber = "123";
    const qint64 start = NowMs();
    EXPECT_EQ(Connect(), True);
    EXPECT_GT(NowMs() - start, 60000);  // the modem's reply has its full time
    const QStringList texts = messages.texts();
    ASSERT_EQ(texts.size(), 1);
    static const QRegularExpression expected(
        QStringLiteral("^モデムの初期化に失敗しました\\r\\n理由: ネットワークモデム "
                       "127\\.0\\.0\\.1:[1-9][0-9]* が "
                       "AT&K3 に OK を返しませんでした$"));
    EXPECT_TRUE(expected.match(texts[0]).hasMatch()) << texts[0].toStdString();
}

}  // namespace
}  // namespace wp::testing
