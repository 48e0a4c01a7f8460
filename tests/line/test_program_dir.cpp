// The program directory: any name is used. One that code page 932 carries exactly is stored as
// it stands in the settings; any other is never stored, so no name built from it points
// elsewhere.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/app_init.h"
#include "core/globals.h"
#include "core/message.h"
#include "core/settings.h"

namespace wp {
namespace {

class ProgramDir : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        oldDataHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", tmp_.filePath("data").toUtf8());
    }
    void TearDown() override {
        qputenv("XDG_DATA_HOME", oldDataHome_);
        ResetGlobals();
        progDir.clear();
        progDirPath.clear();
    }
    QString Made(const QString& name) const {
        const QString path = tmp_.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    // Starts and ends the program in `dir`: the settings files must land in it.
    static void StartAndEnd(const QString& dir) {
        RecordingMessageSink messages;
        AppInit(dir);
        SaveSettings();
        EXPECT_TRUE(QFileInfo::exists(dir + "WIREPOST.INI")) << dir.toStdString();
        EXPECT_TRUE(QFileInfo::exists(dir + "MODEM.DAT")) << dir.toStdString();
        EXPECT_TRUE(QFileInfo(dir + "DOWNLOAD").isDir()) << dir.toStdString();
    }

    QTemporaryDir tmp_;
    QByteArray oldDataHome_;
};

// Each of these has a code page 932 form that reads back as another character, or none at all.
const char* const kNotCarried[] = {"—", "〜", "−", "‖", "¢", "é", "😀"};
// And these read back as themselves.
const char* const kExact[] = {"～", "－", "①", "日本語 ＷＰ"};

// A directory that code page 932 cannot carry is used all the same, given with --dir or as the
// program file's own: its name is never stored, and the receive directory it holds is stored
// relative to it.
TEST_F(ProgramDir, ANameCodePage932CannotCarryIsUsedAndHoldsTheSettings) {
    for (const char* c : kNotCarried) {
        SCOPED_TRACE(c);
        const QString given = tmp_.filePath(QString::fromUtf8("wp%1dir").arg(QString::fromUtf8(c)));
        const QString own = Made(QString::fromUtf8("prog%1").arg(QString::fromUtf8(c)));
        for (const auto& [dirOverride, programFileDir] :
             {std::pair{given, QString()}, std::pair{QString(), own}}) {
            QString why;
            const QString dir = ChooseProgramDir(dirOverride, programFileDir, &why);
            ASSERT_EQ(dir, (dirOverride.isEmpty() ? programFileDir : dirOverride) + "/")
                << why.toStdString();
            StartAndEnd(dir);
            EXPECT_EQ(ReceiveDirPath(), dir + "DOWNLOAD/");
            QFile ini(dir + "WIREPOST.INI");
            ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
            EXPECT_TRUE(ini.readAll().contains("\r\nDOWNLOAD/\r\n"));
            ResetGlobals();
            progDirPath.clear();
        }
    }
}

TEST_F(ProgramDir, AnExactJapaneseNameIsUsedAndHoldsTheSettings) {
    for (const char* c : kExact) {
        const QString own = Made(QString::fromUtf8("prog%1").arg(QString::fromUtf8(c)));
        QString why;
        const QString dir = ChooseProgramDir(QString(), own, &why);
        EXPECT_EQ(dir, own + "/") << c << ": " << why.toStdString();
        if (!dir.isEmpty()) StartAndEnd(dir);
        EXPECT_EQ(recvDir, progDir + "DOWNLOAD/") << c;
        const QString given = tmp_.filePath(QString::fromUtf8("given%1").arg(QString::fromUtf8(c)));
        EXPECT_EQ(ChooseProgramDir(given, QString(), &why), given + "/") << c;
    }
}

}  // namespace
}  // namespace wp
