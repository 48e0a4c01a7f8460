// Whether the program counts as installed, and so where it keeps its files without --dir: a
// help file in <prefix>/share/wirepost/ beside <prefix>/bin/ says installed; a writable
// directory of its own does not.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/install_layout.h"
#include "wirepost_build.h"

using namespace wp;

namespace {

// Lays out small directory trees under a temporary root and asks InstalledDataDir and
// DefaultProgramDir what they make of a program directory in them. The first gives the shared data
// directory or an empty string, and the second follows from it: the user's data directory for an
// installed program, the program's own directory otherwise. XDG_DATA_HOME points into the root
// during a test, which keeps the expected user directory independent of the account running it.
class InstallLayout : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing; TearDown relies on that to restore either state.
        savedDataHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", path("data-home").toLocal8Bit());
    }
    void TearDown() override {
        if (savedDataHome_.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedDataHome_);
    }
    QString path(const QString& relative) const { return root_.path() + u'/' + relative; }
    // Missing parent directories are made as well, so a path that goes on below WIREPOST.HLP turns
    // that name into a directory.
    void makeFile(const QString& relative) {
        const QString full = path(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(full).absolutePath()));
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QTemporaryDir root_;
    QByteArray savedDataHome_;
};

TEST_F(InstallLayout, HelpFileInThePrefixDataDirectoryMeansInstalled) {
    const QString dataFromBin = QStringLiteral(WIREPOST_DATA_DIR_FROM_BIN_DIR);
    // The cases below spell this layout out by hand, so a build configured with another one stops
    // here.
    ASSERT_EQ(dataFromBin, QStringLiteral("../share/wirepost"));  // the GNU layout
    struct Case {
        const char* what;
        const char* programDir;
        QStringList files;
        bool installed;
    } cases[] = {
        {"a build tree: the help file beside the program", "build", {"build/WIREPOST.HLP"}, false},
        {"an installed tree", "usr/bin", {"usr/share/wirepost/WIREPOST.HLP"}, true},
        {"a prefix of one's own", "opt/wp/bin", {"opt/wp/share/wirepost/WIREPOST.HLP"}, true},
        {"a bin directory without the data beside it", "tools/bin", {"tools/bin/wirepost"}, false},
        {"the data directory without the help file", "x/bin", {"x/share/wirepost/OTHER"}, false},
        {"a directory in place of the help file",
         "y/bin",
         {"y/share/wirepost/WIREPOST.HLP/z"},
         false},
    };
    // All cases share one root, so each uses a prefix of its own; a help file left by one would
    // otherwise make another look installed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& file : c.files) makeFile(file);
        const QString programDir = path(QString::fromLatin1(c.programDir));
        ASSERT_TRUE(QDir().mkpath(programDir));
        const QString data = InstalledDataDir(programDir);
        if (c.installed) {
            // For usr/bin the joined path usr/bin/../share/wirepost cleans to usr/share/wirepost.
            // cleanPath drops a trailing slash, so it is added afterwards.
            EXPECT_EQ(data, QDir::cleanPath(programDir + u'/' + dataFromBin) + u'/');
            EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("WIREPOST.HLP")));
            // Writable as it is, an installed program's directory is not its program directory.
            EXPECT_EQ(DefaultProgramDir(programDir), UserDataDir());
        } else {
            EXPECT_EQ(data, QString());
            EXPECT_EQ(DefaultProgramDir(programDir), programDir + u'/');
        }
    }
}

TEST_F(InstallLayout, UserDataDirectoryFollowsXdgDataHome) {
    EXPECT_EQ(UserDataDir(), path("data-home/wirepost/"));
    // With the variable unset, the XDG default under the home directory applies.
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(UserDataDir(), QDir::homePath() + QStringLiteral("/.local/share/wirepost/"));
}

TEST_F(InstallLayout, NoProgramFileDirectoryGivesTheUserDataDirectory) {
    EXPECT_EQ(InstalledDataDir(QString()), QString());
    // Adding a slash to an empty directory, as for a program that is not installed, would name the
    // file system's root.
    EXPECT_EQ(DefaultProgramDir(QString()), UserDataDir());
}

}  // namespace
