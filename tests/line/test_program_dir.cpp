// The program directory: a name that code page 932 carries only approximately is never used
// (every file name built from it would point elsewhere), one it carries exactly is.
#include <gtest/gtest.h>

#include <QDir>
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

// Each of these has a code page 932 form that reads back as another character.
const char* const kApproximate[] = {"—", "〜", "−", "‖", "¢"};
// And these read back as themselves.
const char* const kExact[] = {"～", "－", "①", "日本語 ＷＰ"};

TEST_F(ProgramDir, AnApproximateNameGivenWithDirIsRefused) {
    for (const char* c : kApproximate) {
        const QString dir = tmp_.filePath(QString::fromUtf8("wp%1dir").arg(QString::fromUtf8(c)));
        QString why;
        EXPECT_TRUE(ChooseProgramDir(dir, QString(), &why).isEmpty()) << c;
        EXPECT_TRUE(why.startsWith(QString::fromUtf8("ディレクトリ名に使えない文字があります")))
            << c << ": " << why.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir)) << c << ": created before it was refused";
    }
}

TEST_F(ProgramDir, AnApproximateProgramFileDirectoryFallsBackToTheDataDirectory) {
    const QString fallback = tmp_.filePath("data") + "/wirepost/";
    for (const char* c : kApproximate) {
        const QString own = Made(QString::fromUtf8("prog%1").arg(QString::fromUtf8(c)));
        QString why;
        const QString dir = ChooseProgramDir(QString(), own, &why);
        EXPECT_EQ(dir, fallback) << c << ": " << why.toStdString();
        if (dir.isEmpty()) continue;
        StartAndEnd(dir);
        EXPECT_FALSE(QFileInfo::exists(own + "/WIREPOST.INI")) << c;
    }
}

TEST_F(ProgramDir, AnExactJapaneseNameIsUsedAndHoldsTheSettings) {
    for (const char* c : kExact) {
        const QString own = Made(QString::fromUtf8("prog%1").arg(QString::fromUtf8(c)));
        QString why;
        const QString dir = ChooseProgramDir(QString(), own, &why);
        EXPECT_EQ(dir, own + "/") << c << ": " << why.toStdString();
        if (!dir.isEmpty()) StartAndEnd(dir);
        const QString given = tmp_.filePath(QString::fromUtf8("given%1").arg(QString::fromUtf8(c)));
        EXPECT_EQ(ChooseProgramDir(given, QString(), &why), given + "/") << c;
    }
}

}  // namespace
}  // namespace wp
