// The windows used from the keyboard: a change of selection by arrow key acts as the click
// does, and Enter presses the focused button (the default button only from elsewhere).
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "core/cp932.h"
#include "core/dial_list.h"
#include "ui/comm_set.h"
#include "ui/dial_select.h"
#include "ui/dial_set.h"
#include "ui/dir_list.h"
#include "ui/file_box.h"
#include "ui/main_window.h"
#include "window_fixture.h"

namespace wp::ui::test {
namespace {

// Sends key presses to the real dialogs and the main window and reads the outcome from their
// widgets, their results and shared globals. writeList saves a dial list before a dialog is built,
// so that the dialog has entries to show; the file selection works on a small directory tree
// instead. Widgets are fetched by name and as a rule given the focus before the key goes in,
// because what Enter or an arrow key does depends on where the focus is.
class KeyboardTest : public UiTest {
  protected:
    // Entries count from 1 while rows count from 0: writeList(2) gives NAME1 with number 01 in row
    // 0 and NAME2 with 02 in row 1. Tests below compare against these names and numbers.
    void writeList(int entries) {
        QList<QByteArray> list;
        for (int i = 1; i <= entries; ++i) {
            list << BuildDialEntry("NAME" + QByteArray::number(i), "0" + QByteArray::number(i));
        }
        QString error;
        ASSERT_TRUE(WriteDialList(list, &error)) << error.toStdString();
    }
};

TEST_F(KeyboardTest, ArrowKeysInTheDialListUpdateTheButtons) {
    writeList(3);
    DialSet dialog;
    dialog.show();
    auto* list = child<QListWidget>(&dialog, "List1");
    auto* del = child<QPushButton>(&dialog, "Command4");
    auto* up = child<QPushButton>(&dialog, "Command5");
    auto* down = child<QPushButton>(&dialog, "Command6");
    list->setFocus();
    struct Step {
        Qt::Key key;
        int row;
        bool del, up, down;
    };
    // Each step starts from the row the one before it left. With three entries, row 0 cannot go
    // up, row 2 cannot go down and row 1 can do both, so the buttons have to switch on again as
    // well as off.
    const Step steps[] = {
        {Qt::Key_Home, 0, true, false, true}, {Qt::Key_Down, 1, true, true, true},
        {Qt::Key_End, 2, true, true, false},  {Qt::Key_Up, 1, true, true, true},
        {Qt::Key_Home, 0, true, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.row);
        QTest::keyClick(list, s.key);
        // The selection is checked, not just the current row; exactly one item must be there
        // before first() is used.
        ASSERT_EQ(list->selectedItems().size(), 1);
        EXPECT_EQ(list->row(list->selectedItems().first()), s.row);
        EXPECT_EQ(del->isEnabled(), s.del);
        EXPECT_EQ(up->isEnabled(), s.up);
        EXPECT_EQ(down->isEnabled(), s.down);
    }
    // ↓ moves the entry chosen by keyboard, as it would one chosen by a click.
    QTest::keyClick(down, Qt::Key_Space);
    // The last step left row 0 selected, so one move down puts NAME1 at index 1. The dialog's own
    // entries are read, with nothing saved in between.
    EXPECT_EQ(FromCp932(DialEntryName(dialog.entries()[1])), QStringLiteral("NAME1"));
}

TEST_F(KeyboardTest, DesignTextsAreNoPlaceholders) {
    DialSet dialog;
    for (const char* name : {"Text1_0", "Text1_1"}) {
        auto* field = child<QLineEdit>(&dialog, name);
        EXPECT_TRUE(field->text().isEmpty()) << name;
        // A placeholder shows while text() is still empty, so the check above would not notice it.
        EXPECT_TRUE(field->placeholderText().isEmpty()) << name;
    }
}

TEST_F(KeyboardTest, ArrowKeysInTheFileSelectionListsActAsClicks) {
    // Each level holds one file with a name of its own, so the single row of File1 tells which
    // directory is listed.
    makeFile("WORK/SUB/FILE.TXT", 3);
    makeFile("WORK/TOP.TXT", 3);
    FileBox box;
    // request() carries both ways: this value goes in before the box is shown, and the chosen path
    // comes out after OkClick.
    box.setRequest(QStringLiteral("F"));
    box.setStartDir(path("WORK"));
    box.show();
    auto* dirs = child<DirList>(&box, "Dir1");
    auto* files = child<QListWidget>(&box, "File1");
    auto* name = child<QLineEdit>(&box, "Text1");
    ASSERT_EQ(files->count(), 1);  // TOP.TXT

    dirs->setFocus();
    QTest::keyClick(dirs, Qt::Key_Down);  // from WORK (open) to SUB below it
    // An arrow key moves the selection only. selectedDir() and the file list follow it to SUB,
    // while path() stays at the directory that is open.
    EXPECT_EQ(dirs->selectedDir(), WithSlash(path("WORK/SUB")));
    EXPECT_EQ(dirs->path(), WithSlash(path("WORK")));  // not opened
    ASSERT_EQ(files->count(), 1);
    EXPECT_EQ(files->item(0)->text(), QStringLiteral("FILE.TXT"));
    EXPECT_EQ(box.fileListDir(), WithSlash(path("WORK/SUB")));

    files->setFocus();
    EXPECT_TRUE(name->text().isEmpty());  // taking the focus picks nothing
    QTest::keyClick(files, Qt::Key_Down);
    EXPECT_EQ(name->text(), QStringLiteral("FILE.TXT"));
    box.OkClick();
    // The name is joined to the directory whose files are listed, WORK/SUB, not to WORK, which is
    // still the open one.
    EXPECT_EQ(box.request(), path("WORK/SUB/FILE.TXT"));
}

// Enter presses the button that has the focus, in a dialog with a default button, in one
// without, and in the main window; from a list Enter goes to the default button.
TEST_F(KeyboardTest, EnterPressesTheFocusedButton) {
    writeList(2);
    {
        DialSelect dialog;
        dialog.show();
        auto* list = child<QListWidget>(&dialog, "List1");
        // With an entry selected, the default button would accept and return a number. The empty
        // number below therefore shows that Enter went to Command2.
        list->setCurrentRow(0);
        auto* cancel = child<QPushButton>(&dialog, "Command2");
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(dialog.chosenNumber(), QByteArray());
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        DialSelect dialog;
        dialog.show();
        auto* list = child<QListWidget>(&dialog, "List1");
        list->setCurrentRow(1);
        list->setFocus();
        // Key_Enter with the keypad modifier is the numeric pad's key; the other blocks send
        // Key_Return, the main one.
        QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.chosenNumber(), QByteArray("02"));
    }
    {
        DialSet dialog;  // no default button: Enter on 中止 cancels, on ↓ moves
        dialog.show();
        auto* list = child<QListWidget>(&dialog, "List1");
        list->setFocus();
        // Home selects the first row, which enables ↓; a disabled button would not take the focus.
        QTest::keyClick(list, Qt::Key_Home);
        auto* down = child<QPushButton>(&dialog, "Command6");
        down->setFocus();
        QTest::keyClick(down, Qt::Key_Return);
        EXPECT_EQ(FromCp932(DialEntryName(dialog.entries()[1])), QStringLiteral("NAME1"));
        EXPECT_TRUE(dialog.isVisible());
        auto* cancel = child<QPushButton>(&dialog, "Command2");
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    {
        makeDir("recv");
        recvDir = Sjis(path("recv/"));
        speed = 9600;
        CommSet dialog;
        dialog.show();
        // The dialog has already taken over 9600, so clearing the global here means that only the
        // OK button can bring the value back.
        speed = 0;
        auto* ok = child<QPushButton>(&dialog, "cmdOk");
        ok->setFocus();
        QTest::keyClick(ok, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(speed, 9600);  // what the dialog showed was stored
    }
    {
        MainWindow window(programDir());
        window.setEndProgramOnClose(false);
        window.show();
        window.OptionClick(0);
        // Adding a file also selects it, and that is what enables Command7.
        window.AddSendFile(makeFile("one.txt", 1));
        auto* del = child<QPushButton>(&window, "Command7");
        ASSERT_TRUE(del->isEnabled());
        del->setFocus();
        QTest::keyClick(del, Qt::Key_Return);
        EXPECT_EQ(window.sendList().count(), 0);
    }
}

}  // namespace
}  // namespace wp::ui::test
