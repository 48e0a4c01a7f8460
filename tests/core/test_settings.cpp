// WIREPOST.INI and MODEM.DAT in a program directory of their own: the first start, round trips
// of every value, short, missing, garbled and huge files, and a save that fails half way.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/atomic_file.h"
#include "core/cp932.h"
#include "core/globals.h"
#include "core/message.h"
#include "core/settings.h"
#include "core/text.h"

using namespace wp;

namespace {

const QByteArray kDefaultModemDat = "0\r\n0\r\n1\r\n0\r\n1\r\n1\r\nATZ\r\n\r\n28800\r\n\r\n1\r\n";

class Settings : public testing::Test {
  protected:
    // The program directory has a Japanese name: progDir holds its code page 932 bytes, the
    // disk its UTF-8 name.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        base_ = dir_.filePath(QString::fromUtf8("設定 ①"));
        ASSERT_TRUE(QDir().mkdir(base_));
        ResetGlobals();
        progDir = *ToCp932(base_ + "/");
    }
    void TearDown() override {
        SetAtomicWriteFaultAfter(-1);
        SetCenterMainWindow(nullptr);
        ResetGlobals();
        progDir.clear();
    }

    QString PathOf(const char* name) const { return base_ + "/" + QString::fromLatin1(name); }
    QByteArray Contents(const char* name) const {
        QFile file(PathOf(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    void Write(const char* name, const QByteArray& content) const {
        QFile file(PathOf(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QByteArray DefaultIni() const {
        return "1\r\n0\r\n\r\n" + progDir + "DOWNLOAD/\r\n" + progDir +
               "UPLOAD/\r\n3060\r\n5220\r\n5400\r\n4920\r\n0\r\n";
    }

    QTemporaryDir dir_;
    QString base_;
    RecordingMessageSink messages_;
};

}  // namespace

TEST_F(Settings, FirstStartInEmptyDirectory) {
    LoadSettings();
    ASSERT_EQ(messages_.messages.size(), 1u);
    EXPECT_EQ(messages_.messages[0].text, QString::fromUtf8("データを初期化します"));
    EXPECT_EQ(messages_.messages[0].title, QString::fromLatin1(appTitle));
    EXPECT_EQ(messages_.messages[0].icon, MsgIcon::None);
    EXPECT_TRUE(QFileInfo(PathOf("DOWNLOAD")).isDir());
    EXPECT_TRUE(QFileInfo(PathOf("UPLOAD")).isDir());
    // Centred on a 1024 x 768 screen: (15360 - 4920) / 2 and (11520 - 5400) / 2.
    EXPECT_EQ(winLeft, 5220);
    EXPECT_EQ(winTop, 3060);

    SaveSettings();
    EXPECT_EQ(Contents("MODEM.DAT"), kDefaultModemDat);
    EXPECT_EQ(Contents("WIREPOST.INI"), DefaultIni());

    // The second start finds both files and says nothing.
    ResetGlobals();
    LoadSettings();
    EXPECT_EQ(messages_.messages.size(), 1u);
    EXPECT_EQ(recvDir, progDir + "DOWNLOAD/");
    EXPECT_EQ(winWidth, kDefaultWinWidth);
}

TEST_F(Settings, InstalledCentringIsUsed) {
    SetCenterMainWindow([] {
        winTop = 111;
        winLeft = winWidth / 10;
    });
    InitSettings();
    EXPECT_EQ(winTop, 111);
    EXPECT_EQ(winLeft, kDefaultWinWidth / 10);
}

TEST_F(Settings, EveryValueSurvivesSaveAndLoad) {
    iniNum1 = -7;
    iniNum2 = 32767;
    fileDir = Sjis(QString::fromUtf8("/home/ren/書類"));
    recvDir = progDir + Sjis(QString::fromUtf8(" 受信 ファイル　①/"));
    sendDir = progDir + "UP LOAD/";
    winTop = -120;
    winLeft = 30;
    winHeight = 6000;
    winWidth = 7000;
    winState = 2;
    portIndex = 3;
    parityIndex = 2;
    dataBitsIndex = 0;
    stopBitsIndex = 1;
    flowControl = 3;
    modemNum1 = -32768;
    initString = "   AT&F E0 ";  // leading blanks are kept; the modem code trims when sending
    userName = Sjis(QString::fromUtf8("山田　太郎"));
    speed = 9600;
    outsidePrefix = "0,";
    dialType = 0;
    SaveSettings();

    ResetGlobals();
    LoadSettings();
    EXPECT_TRUE(messages_.messages.empty());
    EXPECT_EQ(iniNum1, -7);
    EXPECT_EQ(iniNum2, 32767);
    EXPECT_EQ(fileDir, Sjis(QString::fromUtf8("/home/ren/書類")));
    EXPECT_EQ(recvDir, progDir + Sjis(QString::fromUtf8(" 受信 ファイル　①/")));
    EXPECT_EQ(sendDir, progDir + "UP LOAD/");
    EXPECT_EQ(winTop, -120);
    EXPECT_EQ(winLeft, 30);
    EXPECT_EQ(winHeight, 6000);
    EXPECT_EQ(winWidth, 7000);
    EXPECT_EQ(winState, 2);
    EXPECT_EQ(portIndex, 3);
    EXPECT_EQ(parityIndex, 2);
    EXPECT_EQ(dataBitsIndex, 0);
    EXPECT_EQ(stopBitsIndex, 1);
    EXPECT_EQ(flowControl, 3);
    EXPECT_EQ(modemNum1, -32768);
    EXPECT_EQ(initString, QByteArray("   AT&F E0 "));
    EXPECT_EQ(userName, Sjis(QString::fromUtf8("山田　太郎")));
    EXPECT_EQ(speed, 9600);
    EXPECT_EQ(outsidePrefix, QByteArray("0,"));
    EXPECT_EQ(dialType, 0);
}

TEST_F(Settings, LineBreakInAStringDoesNotShiftLaterValues) {
    InitSettings();
    userName = "name\r\n9600";
    SaveSettings();
    ResetGlobals();
    LoadSettings();
    EXPECT_EQ(userName, QByteArray("name"));
    EXPECT_EQ(speed, 28800);
    EXPECT_EQ(dialType, 1);
}

TEST_F(Settings, ShortIniKeepsWhatItReadOfFileDir) {
    Write("WIREPOST.INI", "5\r\n6\r\n/data/last\r\n/x/\r\n");
    LoadSettings();
    EXPECT_EQ(messages_.messages.size(), 1u);
    EXPECT_EQ(fileDir, QByteArray("/data/last"));
    EXPECT_EQ(iniNum1, 1);
    EXPECT_EQ(iniNum2, 0);
    EXPECT_EQ(recvDir, progDir + "DOWNLOAD/");
    EXPECT_TRUE(QFileInfo(PathOf("UPLOAD")).isDir());
}

TEST_F(Settings, MissingModemFileGivesSilentDefaults) {
    Write("WIREPOST.INI", DefaultIni());
    portIndex = 2;
    initString = "AT&F";
    speed = 1200;
    userName = "x";
    LoadSettings();
    EXPECT_TRUE(messages_.messages.empty());
    SaveSettings();
    EXPECT_EQ(Contents("MODEM.DAT"), kDefaultModemDat);
}

// A number is read with blanks skipped and a non-number as 0; a number an Integer cannot hold
// is a failed read, and the variable keeps the value it had (a speed of 0 would fail every
// call). The same in both files, and the line still counts: no "データを初期化します".
TEST_F(Settings, IntegersReadWithBlanksSkippedOthersAsZeroAndOutOfRangeKept) {
    constexpr Integer kBefore = 1234;
    constexpr int kKept = 1 << 20;
    struct Case {
        const char* line;
        int expected;  // kKept: the value before the read
    };
    const Case cases[] = {
        {"9600", 9600},
        {"  2400  ", 2400},
        {"1200abc", 1200},
        {"abc", 0},
        {"", 0},
        {"-32768", -32768},
        {"32767", 32767},
        {"+28800", 28800},
        {"38400", kKept},
        {"32768", kKept},
        {"-32769", kKept},
        {"-40000", kKept},
        {"65536", kKept},
        {" 70000 bps", kKept},
        {"99999999999999999999", kKept},
    };
    const QByteArray modemHead = "0\r\n0\r\n1\r\n0\r\n1\r\n1\r\nATZ\r\n\r\n";
    const QByteArray modemTail = "\r\n\r\n1\r\n";
    const QByteArray ini = DefaultIni();
    // WIREPOST.INI line 9 is winWidth: everything before its line, and the tenth line after.
    const qsizetype widthAt = ini.indexOf("4920\r\n");
    ASSERT_GT(widthAt, 0);
    const QByteArray iniHead = ini.left(widthAt), iniTail = "\r\n0\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Integer expected = c.expected == kKept ? kBefore : Integer(c.expected);
        Write("WIREPOST.INI", iniHead + c.line + iniTail);
        Write("MODEM.DAT", modemHead + c.line + modemTail);
        messages_.messages.clear();
        speed = winWidth = kBefore;
        LoadSettings();
        EXPECT_EQ(speed, expected) << "MODEM.DAT";
        EXPECT_EQ(winWidth, expected) << "WIREPOST.INI";
        EXPECT_EQ(winState, 0);
        EXPECT_EQ(dialType, 1);
        EXPECT_TRUE(messages_.messages.empty());
    }
}

// At the first start the value kept is the default: a call then runs at 28800.
TEST_F(Settings, OutOfRangeSpeedAtStartKeepsTheDefault) {
    Write("WIREPOST.INI", DefaultIni());
    Write("MODEM.DAT", "0\r\n0\r\n1\r\n0\r\n1\r\n1\r\nATZ\r\n\r\n115200\r\n\r\n1\r\n");
    LoadSettings();
    EXPECT_EQ(speed, 28800);
    SaveSettings();
    EXPECT_EQ(Contents("MODEM.DAT"), kDefaultModemDat);
}

TEST_F(Settings, GarbledFilesAreReadWithinBounds) {
    QByteArray binary;
    for (int i = 0; i < 200000; ++i) binary += static_cast<char>((i * 7919) >> 3);
    QByteArray millionLines;
    for (int i = 0; i < 1000000; ++i) millionLines += "12\r\n";
    struct Case {
        const char* name;
        QByteArray content;
        int notices;  // 1 when too short or unreadable as WIREPOST.INI; -1 either way
    };
    const Case cases[] = {
        {"binary", binary, -1},
        {"one overlong line", QByteArray(3 * 1024 * 1024, 'A'), 1},
        {"overlong line among good ones", "1\r\n0\r\n" + QByteArray(10000, 'd') + "\r\n/r/\r\n", 1},
        {"NUL bytes", QByteArray(64, '\0'), 1},
        {"lines without CR", "1\n0\n\n/r/\n/s/\n1\n2\n3\n4\n0\n", 0},
        {"a million lines", millionLines, 0},  // last: its values are checked below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        messages_.messages.clear();
        Write("WIREPOST.INI", c.content);
        Write("MODEM.DAT", c.content);
        LoadSettings();
        if (c.notices >= 0) {
            EXPECT_EQ(messages_.messages.size(), size_t(c.notices));
        }
        for (const QByteArray* text :
             {&fileDir, &recvDir, &sendDir, &initString, &userName, &outsidePrefix})
            EXPECT_LE(text->size(), kMaxTextLineBytes);
    }
    // The million-line file gave its first values and nothing more.
    EXPECT_EQ(iniNum1, 12);
    EXPECT_EQ(recvDir, QByteArray("12"));
    EXPECT_EQ(speed, 12);
}

TEST_F(Settings, SaveThatFailsHalfWayKeepsOldFiles) {
    InitSettings();
    SaveSettings();
    const QByteArray oldIni = Contents("WIREPOST.INI");
    const QByteArray oldModem = Contents("MODEM.DAT");

    recvDir = "/elsewhere/";
    speed = 2400;
    SetAtomicWriteFaultAfter(10);
    SaveSettings();
    EXPECT_EQ(Contents("WIREPOST.INI"), oldIni);
    EXPECT_EQ(Contents("MODEM.DAT"), oldModem);
    EXPECT_EQ(QDir(base_).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"MODEM.DAT", "WIREPOST.INI"}));

    SetAtomicWriteFaultAfter(-1);
    SaveSettings();
    ResetGlobals();
    LoadSettings();
    EXPECT_EQ(recvDir, QByteArray("/elsewhere/"));
    EXPECT_EQ(speed, 2400);
}
