// The file selection dialog: what a typed path does, and what OK and cancel return.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "ui/dir_list.h"
#include "ui/file_box.h"
#include "ui/folder_icons.h"
#include "window_fixture.h"

namespace wp::ui::test {
namespace {

// A double click as the window system delivers it: press, release, press, double click,
// release at one point.
void DoubleClick(QListWidget* list, const QPoint& at) {
    const QPointF global = list->viewport()->mapToGlobal(QPointF(at));
    for (QEvent::Type type :
         {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
          QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        // The state after the event: a release leaves no button held.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(at), global, Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &event);
    }
}

// Several tests count entries of this tree: WORK has SUB as its one subdirectory and DATA holds
// exactly two files. Adding to either changes the rows those tests expect.
class FileBoxTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        makeFile("WORK/SUB/FILE.TXT", 3);
        makeFile("DATA/a.TXT", 1);
        makeFile("DATA/b.bin", 1);
        makeFile("plain.txt", 1);
        // Ends in a slash, so tests can append relative names directly.
        root = WithSlash(dir.path());
    }
    // The request is both input and output: "F" asks for a file and "D" for a directory, and after
    // OK the same field holds the chosen path. The dialog is returned unshown; tests that check
    // visibility or use the mouse show it themselves.
    std::unique_ptr<FileBox> open(const QString& request, const QString& start) {
        auto box = std::make_unique<FileBox>();
        box->setRequest(request);
        box->setStartDir(start);
        return box;
    }
    QString root;
};

// The parser returns 0 or True for an error. Leading parts must be existing directories. The last
// part may be a directory, which is opened, a pattern, which moves to Combo1, or anything else,
// which stays in the box as a file name.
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
    // "SUB/FILE.TXT" from WORK opens WORK/SUB/ and leaves FILE.TXT in the box. "nosuch.txt" is
    // accepted because a new file may be named, but in "NOSUCH/X" the unknown name stands where a
    // directory is needed. On an error both the open directory and the typed text stay as they
    // were.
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
        // The pattern box starts with one entry. A typed pattern is appended and selected, so an
        // unchanged count shows that none was added.
        if (c.patternAdded.isEmpty()) {
            EXPECT_EQ(combo->count(), 1);
        } else {
            EXPECT_EQ(combo->currentText(), c.patternAdded);
            EXPECT_EQ(combo->currentIndex(), combo->count() - 1);
        }
        if (c.error.isEmpty()) {
            EXPECT_TRUE(messages.messages.empty());
        } else {
            // Must stop here on a mismatch, since the next line reads the first message.
            ASSERT_EQ(messages.texts(), QStringList{c.error});
            EXPECT_EQ(messages.messages[0].title, QStringLiteral("エラー"));
        }
    }
}

// Enter parses the text, opening SUB and leaving the bare name, but does not accept: the result is
// still 0 and the request still holds the mode letter.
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

// OK parses the box itself, so no Enter is needed first. The returned path is the directory opened
// by that parse plus the remaining name, and fileListDir moves along with it.
TEST_F(FileBoxTest, OkInFileModeReturnsFullPath) {
    auto box = open(QStringLiteral("F"), root + "WORK");
    child<QLineEdit>(box.get(), "Text1")->setText(QStringLiteral("SUB/FILE.TXT"));
    box->OkClick();
    EXPECT_EQ(box->result(), QDialog::Accepted);
    EXPECT_EQ(box->request(), root + "WORK/SUB/FILE.TXT");
    EXPECT_EQ(box->fileListDir(), root + "WORK/SUB/");
}

// With an empty name box there is no file to return, so OK does nothing and the request keeps its
// mode letter.
TEST_F(FileBoxTest, OkInFileModeWithoutNameStaysOpen) {
    auto box = open(QStringLiteral("F"), root + "WORK");
    box->show();
    box->OkClick();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->request(), QStringLiteral("F"));
}

// In directory mode the name left in the box is not joined to the result.
TEST_F(FileBoxTest, DirectoryModeReturnsDirectoryEvenWithName) {
    auto box = open(QStringLiteral("D"), root + "WORK");
    child<QLineEdit>(box.get(), "Text1")->setText(QStringLiteral("whatever.txt"));
    box->OkClick();
    EXPECT_EQ(box->request(), root + "WORK/");
}

// A single click only selects; the directory is not opened, as path() shows. OK must still return
// the selected SUB and not its parent.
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

// The root is the one directory whose path is nothing but the slash, so joining a name must not
// give "//NAME", nor may trimming leave an empty string.
TEST_F(FileBoxTest, RootIsReturnedWithItsSlash) {
    auto files = open(QStringLiteral("F"), QStringLiteral("/"));
    child<QLineEdit>(files.get(), "Text1")->setText(QStringLiteral("NAME"));
    files->OkClick();
    EXPECT_EQ(files->request(), QStringLiteral("/NAME"));

    auto dirs = open(QStringLiteral("D"), QStringLiteral("/"));
    dirs->OkClick();
    EXPECT_EQ(dirs->request(), QStringLiteral("/"));
}

// The request is emptied, so a caller cannot take the leftover "F" for a path. The directory stays
// readable after a cancel.
TEST_F(FileBoxTest, EscCancelsWithEmptyResult) {
    auto box = open(QStringLiteral("F"), root + "WORK");
    box->show();
    QTest::keyClick(child<QLineEdit>(box.get(), "Text1"), Qt::Key_Escape);
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->request(), QString());
    EXPECT_EQ(box->fileListDir(), root + "WORK/");
}

// DATA holds a.TXT and b.bin, and "*.txt" leaves the first. The click replaces the box's content
// with the name as it is on disk, in its own case.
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

// Names that are legal here but would read as a drive, a directory or a pattern when typed:
// picked from the list they are returned as they are; typed they are still parsed.
TEST_F(FileBoxTest, NamesPickedFromTheListAreTakenAsTheyAre) {
    // Parsed as typed text, the backslash would split the first name, the colon would read as a
    // drive, "?" and "*" would become patterns, and the leading blank would be trimmed away.
    const QStringList names = {QStringLiteral("a\\b.txt"), QStringLiteral("1:2.txt"),
                               QStringLiteral("what?.txt"), QStringLiteral("*.txt"),
                               QStringLiteral(" blank.txt")};
    for (const QString& name : names) makeFile("ODD/" + name, 1);
    for (const QString& name : names) {
        // A double click returns the file at once. The other way presses Enter before OK, so the
        // picked name has to survive two passes through the parser.
        for (bool doubleClick : {false, true}) {
            SCOPED_TRACE(name.toStdString() + (doubleClick ? " double click" : " click, OK"));
            auto box = open(QStringLiteral("F"), root + "ODD");
            box->show();
            auto* files = child<QListWidget>(box.get(), "File1");
            const auto found = files->findItems(name, Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1);
            const QPoint at = files->visualItemRect(found[0]).center();
            if (doubleClick) {
                DoubleClick(files, at);
            } else {
                QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, at);
                QTest::keyClick(child<QLineEdit>(box.get(), "Text1"), Qt::Key_Return);
                box->OkClick();
            }
            EXPECT_EQ(box->request(), root + "ODD/" + name);
            EXPECT_TRUE(messages.messages.empty()) << messages.texts().join("|").toStdString();
            messages.messages.clear();
        }
    }
    // Typed over, the name box holds a typed path again: "?" makes it a pattern.
    auto box = open(QStringLiteral("F"), root + "ODD");
    box->show();
    auto* files = child<QListWidget>(box.get(), "File1");
    auto* text = child<QLineEdit>(box.get(), "Text1");
    QTest::mouseClick(
        files->viewport(), Qt::LeftButton, {},
        files->visualItemRect(files->findItems("1:2.txt", Qt::MatchExactly)[0]).center());
    text->setFocus();
    // The selected name is replaced by the first key typed, so nothing of the picked one remains.
    text->selectAll();
    QTest::keyClicks(text, QStringLiteral("wh?t.txt"));
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(child<QComboBox>(box.get(), "Combo1")->currentText(), QStringLiteral("wh?t.txt"));
    EXPECT_TRUE(text->text().isEmpty());
}

// The directory list draws each folder symbol with its name at the entry's depth, open folders
// for the open directory and its ancestors, closed ones for the subdirectories.
TEST_F(FileBoxTest, DirectoryListIndentsSymbolAndNameWithOpenChain) {
    auto box = open(QStringLiteral("D"), root + "WORK");
    box->show();
    auto* dirs = child<DirList>(box.get(), "Dir1");
    const int openRow = dirs->count() - 2;  // WORK, above its one subdirectory SUB
    ASSERT_EQ(dirs->item(dirs->count() - 1)->text(), QStringLiteral("SUB"));
    ASSERT_EQ(dirs->item(openRow)->text(), QStringLiteral("WORK"));
    // From here on this name hides the fixture's open(), so the dialog has to be created before
    // it.
    const QImage open = OpenFolderIcon().pixmap(16).toImage();
    const QImage closed = ClosedFolderIcon().pixmap(16).toImage();
    // If the two icons were equal, the comparison per row below would prove nothing.
    EXPECT_NE(open, closed);
    for (int row = 0; row < dirs->count(); ++row) {
        SCOPED_TRACE(row);
        // The indent comes from drawing; the item text is the bare name without padding.
        EXPECT_FALSE(dirs->item(row)->text().startsWith(QLatin1Char(' ')));
        EXPECT_EQ(dirs->item(row)->icon().pixmap(16).toImage(), row <= openRow ? open : closed);
    }
    // Drawn: the first painted column of each entry moves right with its depth.
    dirs->clearSelection();
    // A selection or focus mark would be painted at the left edge of its row and be taken for the
    // entry itself.
    dirs->setCurrentItem(nullptr);
    const QImage shot = dirs->viewport()->grab().toImage();
    // The background colour is sampled at the far right of the first row, which the short root
    // entry does not reach. Other rows are compared with the same colour.
    const QRgb base =
        shot.pixel(shot.width() - 1, dirs->visualItemRect(dirs->item(0)).center().y());
    // Scans column by column from the left and returns the first x with a pixel unlike the
    // background, normally the folder symbol's edge. A row with nothing painted gives -1, which
    // can never exceed the previous value and so fails the check below.
    auto firstPainted = [&](int row) {
        const QRect cell = dirs->visualItemRect(dirs->item(row));
        for (int x = cell.left(); x <= cell.right(); ++x) {
            for (int y = cell.top(); y <= cell.bottom(); ++y) {
                if (shot.pixel(x, y) != base) return x;
            }
        }
        return -1;
    };
    // Root, ancestors and WORK one level deeper each; SUB one level below WORK.
    int previous = -1;
    for (int row = 0; row < dirs->count(); ++row) {
        const int x = firstPainted(row);
        // Strictly greater, so two rows drawn at the same depth fail too.
        EXPECT_GT(x, previous) << "row " << row;
        previous = x;
    }
}

// The fixture never creates GONE. The dialog falls back to the process's current directory, not to
// the nearest existing parent, and still opens.
TEST_F(FileBoxTest, VanishedStartDirectoryOpensCurrentDirectory) {
    auto box = open(QStringLiteral("F"), root + "GONE");
    EXPECT_EQ(child<DirList>(box.get(), "Dir1")->path(), WithSlash(QDir::currentPath()));
}

}  // namespace
}  // namespace wp::ui::test
