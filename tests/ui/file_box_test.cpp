// The file selection dialog: what a typed path does, and what OK and cancel return.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "ui/dir_list.h"
#include "ui/file_box.h"
#include "window_fixture.h"

namespace wp::ui::test {
namespace {

class FileBoxTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        makeFile("WORK/SUB/FILE.TXT", 3);
        makeFile("DATA/a.TXT", 1);
        makeFile("DATA/b.bin", 1);
        makeFile("plain.txt", 1);
        root = WithSlash(dir.path());
    }
    std::unique_ptr<FileBox> open(const QString& request, const QString& start) {
        auto box = std::make_unique<FileBox>();
        box->setRequest(request);
        box->setStartDir(start);
        return box;
    }
    QString root;
};

TEST_F(FileBoxTest, ParseTypedPathCases) {
    struct Case {
        const char* what;
        QString start;
        QString typed;
        Integer code;
        QString dirAfter;  // relative to the tree's root
        QString textAfter;
        QString patternAdded;  // "" when none
        QString error;         // "" when none
    };
    const QString abs = dir.path();
    const Case cases[] = {
        {"subdir then file", "WORK", "SUB/FILE.TXT", 0, "WORK/SUB/", "FILE.TXT", "", ""},
        {"backslashes split too", "WORK", "SUB\\FILE.TXT", 0, "WORK/SUB/", "FILE.TXT", "", ""},
        {"blanks trimmed", "WORK", "  SUB  ", 0, "WORK/SUB/", "", "", ""},
        {"absolute path with pattern", "WORK", abs + "/DATA/*.TXT", 0, "DATA/", "", "*.TXT", ""},
        {"pattern alone", "DATA", "b?bin", 0, "DATA/", "", "b?bin", ""},
        {"parent directory", "WORK/SUB", "../NEW.TXT", 0, "WORK/", "NEW.TXT", "", ""},
        {"unknown name kept as file", "WORK", "nosuch.txt", 0, "WORK/", "nosuch.txt", "", ""},
        {"unknown directory", "WORK", "NOSUCH/X", True, "WORK/", "NOSUCH/X", "",
         "ディレクトリ名が不正です"},
        {"file used as directory", "", "plain.txt/x", True, "", "plain.txt/x", "",
         "ディレクトリ名が不正です"},
        {"drive letter", "WORK", "C:\\DATA", True, "WORK/", "C:\\DATA", "", "ドライブ名が不正です"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.messages.clear();
        auto box = open(QStringLiteral("F"), root + c.start);
        auto* text = child<QLineEdit>(box.get(), "Text1");
        auto* combo = child<QComboBox>(box.get(), "Combo1");
        auto* dirs = child<DirList>(box.get(), "Dir1");
        text->setText(c.typed);
        EXPECT_EQ(box->ParseTypedPath(), c.code);
        EXPECT_EQ(dirs->path(), WithSlash(root + c.dirAfter));
        EXPECT_EQ(text->text(), c.textAfter);
        if (c.patternAdded.isEmpty()) {
            EXPECT_EQ(combo->count(), 1);
        } else {
            EXPECT_EQ(combo->currentText(), c.patternAdded);
            EXPECT_EQ(combo->currentIndex(), combo->count() - 1);
        }
        if (c.error.isEmpty()) {
            EXPECT_TRUE(messages.messages.empty());
        } else {
            ASSERT_EQ(messages.texts(), QStringList{c.error});
            EXPECT_EQ(messages.messages[0].title, QStringLiteral("エラー"));
        }
    }
}

TEST_F(FileBoxTest, EnterOnlyAppliesTheTypedText) {
    auto box = open(QStringLiteral("F"), root + "WORK");
    box->show();
    auto* text = child<QLineEdit>(box.get(), "Text1");
    text->setText(QStringLiteral("SUB/FILE.TXT"));
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->result(), 0);
    EXPECT_EQ(box->request(), QStringLiteral("F"));
    EXPECT_EQ(text->text(), QStringLiteral("FILE.TXT"));
}

TEST_F(FileBoxTest, OkInFileModeReturnsFullPath) {
    auto box = open(QStringLiteral("F"), root + "WORK");
    child<QLineEdit>(box.get(), "Text1")->setText(QStringLiteral("SUB/FILE.TXT"));
    box->OkClick();
    EXPECT_EQ(box->result(), QDialog::Accepted);
    EXPECT_EQ(box->request(), root + "WORK/SUB/FILE.TXT");
    EXPECT_EQ(box->fileListDir(), root + "WORK/SUB/");
}

TEST_F(FileBoxTest, OkInFileModeWithoutNameStaysOpen) {
    auto box = open(QStringLiteral("F"), root + "WORK");
    box->show();
    box->OkClick();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->request(), QStringLiteral("F"));
}

TEST_F(FileBoxTest, DirectoryModeReturnsDirectoryEvenWithName) {
    auto box = open(QStringLiteral("D"), root + "WORK");
    child<QLineEdit>(box.get(), "Text1")->setText(QStringLiteral("whatever.txt"));
    box->OkClick();
    EXPECT_EQ(box->request(), root + "WORK/");
}

TEST_F(FileBoxTest, SingleClickOnSubdirectoryIsWhatOkReturns) {
    auto box = open(QStringLiteral("D"), root + "WORK");
    box->show();
    auto* dirs = child<DirList>(box.get(), "Dir1");
    const auto found = dirs->findItems(QStringLiteral("SUB"), Qt::MatchEndsWith);
    ASSERT_EQ(found.size(), 1);
    const QRect cell = dirs->visualItemRect(found[0]);
    QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(dirs->path(), root + "WORK/");  // still open at the parent
    box->OkClick();
    EXPECT_EQ(box->request(), root + "WORK/SUB/");
}

TEST_F(FileBoxTest, RootIsReturnedWithItsSlash) {
    auto files = open(QStringLiteral("F"), QStringLiteral("/"));
    child<QLineEdit>(files.get(), "Text1")->setText(QStringLiteral("NAME"));
    files->OkClick();
    EXPECT_EQ(files->request(), QStringLiteral("/NAME"));

    auto dirs = open(QStringLiteral("D"), QStringLiteral("/"));
    dirs->OkClick();
    EXPECT_EQ(dirs->request(), QStringLiteral("/"));
}

TEST_F(FileBoxTest, EscCancelsWithEmptyResult) {
    auto box = open(QStringLiteral("F"), root + "WORK");
    box->show();
    QTest::keyClick(child<QLineEdit>(box.get(), "Text1"), Qt::Key_Escape);
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->request(), QString());
    EXPECT_EQ(box->fileListDir(), root + "WORK/");
}

TEST_F(FileBoxTest, FileListFollowsPatternAndClickFillsName) {
    auto box = open(QStringLiteral("F"), root + "DATA");
    box->show();
    auto* files = child<QListWidget>(box.get(), "File1");
    EXPECT_EQ(files->count(), 2);
    auto* text = child<QLineEdit>(box.get(), "Text1");
    text->setText(QStringLiteral("*.txt"));  // patterns match regardless of case
    box->ParseTypedPath();
    ASSERT_EQ(files->count(), 1);
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                      files->visualItemRect(files->item(0)).center());
    EXPECT_EQ(text->text(), QStringLiteral("a.TXT"));
}

TEST_F(FileBoxTest, VanishedStartDirectoryOpensCurrentDirectory) {
    auto box = open(QStringLiteral("F"), root + "GONE");
    EXPECT_EQ(child<DirList>(box.get(), "Dir1")->path(), WithSlash(QDir::currentPath()));
}

}  // namespace
}  // namespace wp::ui::test
