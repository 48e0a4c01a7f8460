// The dial list editor and the dial selection dialog.
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "core/atomic_file.h"
#include "core/cp932.h"
#include "core/dial_list.h"
#include "ui/dial_select.h"
#include "ui/dial_set.h"
#include "window_fixture.h"

namespace wp::ui::test {
namespace {

// A double click as the window system delivers it: press, release, press, double click,
// release at one point.
void DoubleClick(QListWidget* list, int row) {
    // Item rectangles are in viewport coordinates, and the viewport is also the widget that
    // receives a list's mouse events.
    const QPointF at = list->visualItemRect(list->item(row)).center();
    const QPointF global = list->viewport()->mapToGlobal(at);
    for (QEvent::Type type :
         {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
          QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        // Qt reports the buttons still down after the event, so a release carries none although
        // its own button is the left one.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, global, Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &event);
    }
}

// Tests write the dial file through writeList before they open a dialog; one that skips this step
// sees the program without a dial file.
class DialTest : public UiTest {
  protected:
    // Numbers follow the position: the first name gets "01", the second "02". Tests rely on these
    // values. A failed ASSERT leaves only this helper, and the calling test goes on.
    void writeList(const QStringList& names) {
        QList<QByteArray> entries;
        for (const QString& name : names) {
            entries << BuildDialEntry(Sjis(name), "0" + QByteArray::number(entries.size() + 1));
        }
        QString error;
        ASSERT_TRUE(WriteDialList(entries, &error)) << error.toStdString();
    }
    static QStringList names(const QList<QByteArray>& entries) {
        QStringList out;
        for (const QByteArray& e : entries) out << FromCp932(DialEntryName(e));
        return out;
    }
    // The write fault is global and would hit the next test's writeList. Clearing it here also
    // covers a test that ends early at a failed ASSERT.
    void TearDown() override { SetAtomicWriteFaultAfter(-1); }
};

// No case presses OK, so the file keeps A, B, C and each new dialog starts from the same list.
// Delete needs a selected row, up a row above it and down a row below it.
TEST_F(DialTest, EditorButtonsAndSelection) {
    writeList({"A", "B", "C"});
    struct Case {
        const char* what;
        int select;                 // row clicked first (-1: none)
        void (DialSet::*action)();  // button pressed, or null
        QStringList listAfter;
        int selectedAfter;
        bool del, up, down;  // enabled after
    };
    // The selection follows a moved entry: up on the middle row takes B from row 1 to row 0, where
    // up is disabled. After a delete the same row stays selected, or the new last one if the end
    // was removed: deleting row 2 of three selects row 1.
    const Case cases[] = {
        {"as loaded", -1, nullptr, {"A", "B", "C"}, -1, false, false, false},
        {"nothing selected, buttons updated",
         -1,
         &DialSet::UpdateDialButtons,
         {"A", "B", "C"},
         -1,
         false,
         false,
         true},
        {"first selected", 0, nullptr, {"A", "B", "C"}, 0, true, false, true},
        {"middle selected", 1, nullptr, {"A", "B", "C"}, 1, true, true, true},
        {"last selected", 2, nullptr, {"A", "B", "C"}, 2, true, true, false},
        {"up on first", 0, &DialSet::UpClick, {"A", "B", "C"}, 0, true, false, true},
        {"down on last", 2, &DialSet::DownClick, {"A", "B", "C"}, 2, true, true, false},
        {"up on middle", 1, &DialSet::UpClick, {"B", "A", "C"}, 0, true, false, true},
        {"down on middle", 1, &DialSet::DownClick, {"A", "C", "B"}, 2, true, true, false},
        {"delete last", 2, &DialSet::DeleteClick, {"A", "B"}, 1, true, true, false},
        {"delete first", 0, &DialSet::DeleteClick, {"B", "C"}, 0, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialSet dialog;
        dialog.show();
        auto* list = child<QListWidget>(&dialog, "List1");
        if (c.select >= 0) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(c.select)).center());
        }
        if (c.action) (dialog.*c.action)();
        EXPECT_EQ(names(dialog.entries()), c.listAfter);
        // A list can have a current row while nothing is selected, so the row counts only together
        // with a selection.
        EXPECT_EQ(list->selectedItems().isEmpty() ? -1 : list->currentRow(), c.selectedAfter);
        EXPECT_EQ(child<QPushButton>(&dialog, "Command4")->isEnabled(), c.del);
        EXPECT_EQ(child<QPushButton>(&dialog, "Command5")->isEnabled(), c.up);
        EXPECT_EQ(child<QPushButton>(&dialog, "Command6")->isEnabled(), c.down);
        // The widget and the entry list are changed separately by each action and must stay in
        // step row by row, since the row is the index into the entries.
        for (int i = 0; i < list->count(); ++i) {
            EXPECT_EQ(list->item(i)->text(), FromCp932(dialog.entries()[i]));
        }
    }
}

// With no neighbour left to take over the selection, the three buttons that act on a selected row
// must all go off.
TEST_F(DialTest, DeletingTheOnlyEntryDisablesEverything) {
    writeList({"A"});
    DialSet dialog;
    child<QListWidget>(&dialog, "List1")->setCurrentRow(0);
    dialog.DeleteClick();
    EXPECT_TRUE(dialog.entries().isEmpty());
    for (const char* button : {"Command4", "Command5", "Command6"}) {
        EXPECT_FALSE(child<QPushButton>(&dialog, button)->isEnabled()) << button;
    }
}

TEST_F(DialTest, AddNeedsBothFieldsAndDoubleClickCopiesAnEntry) {
    writeList({"山田"});
    DialSet dialog;
    dialog.show();
    auto* name = child<QLineEdit>(&dialog, "Text1_0");
    auto* number = child<QLineEdit>(&dialog, "Text1_1");
    auto* add = child<QPushButton>(&dialog, "Command3");
    EXPECT_FALSE(add->isEnabled());
    name->setText(QStringLiteral("  "));
    number->setText(QStringLiteral("123"));
    EXPECT_FALSE(add->isEnabled());  // a name of blanks is no name

    auto* list = child<QListWidget>(&dialog, "List1");
    // The copy fills both fields, which in turn enables the add button without any typing.
    DoubleClick(list, 0);
    EXPECT_EQ(name->text(), QStringLiteral("山田"));
    EXPECT_EQ(number->text(), QStringLiteral("01"));
    ASSERT_TRUE(add->isEnabled());
    add->click();  // a second copy, not merged
    ASSERT_EQ(dialog.entries().size(), 2);
    EXPECT_EQ(dialog.entries()[0], dialog.entries()[1]);
    // The added entry goes to the end and becomes the current row.
    EXPECT_EQ(list->currentRow(), 1);
}

TEST_F(DialTest, FieldsAreTrimmedWhenLeft) {
    DialSet dialog;
    dialog.show();
    auto* name = child<QLineEdit>(&dialog, "Text1_0");
    name->setText(QStringLiteral("  鈴木 "));
    // Sent by hand, so the test does not depend on the window really having the keyboard focus.
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(name, &leave);
    EXPECT_EQ(name->text(), QStringLiteral("鈴木"));
}

// The dialog edits a copy of the list in memory; the file changes only through OkClick. The first
// half compares the raw entries, numbers included, after a delete that was cancelled.
TEST_F(DialTest, OkWritesTheListAndCancelLeavesTheFile) {
    writeList({"A", "B"});
    QList<QByteArray> before;
    ReadDialList(&before);
    {
        DialSet dialog;
        child<QListWidget>(&dialog, "List1")->setCurrentRow(0);
        dialog.DeleteClick();
        dialog.reject();
    }
    QList<QByteArray> after;
    ReadDialList(&after);
    EXPECT_EQ(after, before);

    // This dialog reads the untouched file again, so moving A down from row 0 gives B, A.
    DialSet dialog;
    child<QListWidget>(&dialog, "List1")->setCurrentRow(0);
    dialog.DownClick();
    dialog.OkClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ReadDialList(&after);
    EXPECT_EQ(names(after), (QStringList{"B", "A"}));
}

TEST_F(DialTest, FailedWriteIsReportedAndDialogStaysOpen) {
    writeList({"A", "B"});
    DialSet dialog;
    dialog.show();
    child<QListWidget>(&dialog, "List1")->setCurrentRow(1);
    dialog.UpClick();
    // Set only now, because writeList above needs a working write. With 0 the very next one fails.
    SetAtomicWriteFaultAfter(0);
    dialog.OkClick();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_TRUE(
        messages.messages[0].text.startsWith(QStringLiteral("ダイヤル一覧を保存できませんでした")));
    // The edit survives in the dialog, so the user can try OK again, while the file still holds
    // the old order: a failed write leaves no partial list.
    EXPECT_EQ(names(dialog.entries()), (QStringList{"B", "A"}));
    QList<QByteArray> onDisk;
    ReadDialList(&onDisk);
    EXPECT_EQ(names(onDisk), (QStringList{"A", "B"}));
}

TEST_F(DialTest, SelectionReturnsTheChosenNumber) {
    writeList({"A", "B"});
    DialSelect dialog;
    dialog.show();
    auto* list = child<QListWidget>(&dialog, "List1");
    dialog.OkClick();  // nothing selected yet: stays open
    EXPECT_TRUE(dialog.isVisible());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    // Return on the list acts like OK. Row 1 is B, to which writeList gave "02".
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosenNumber(), QByteArray("02"));
}

// Without a dial file the list shows its notice as four ordinary rows. They can be clicked like
// entries, so neither a double click nor Return may accept one as a number; only Escape gets out,
// with an empty result.
TEST_F(DialTest, NoticeWithoutDialFileCannotBeConfirmed) {
    DialSelect dialog;
    dialog.show();
    EXPECT_TRUE(dialog.showsNotice());
    EXPECT_FALSE(child<QPushButton>(&dialog, "Command1")->isVisible());
    auto* list = child<QListWidget>(&dialog, "List1");
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("ダイヤル番号が未設定です。"));
    for (int row = 0; row < 4; ++row) {
        DoubleClick(list, row);
    }
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.chosenNumber(), QByteArray());
}

// An empty number comes back just as after a cancel, so a caller looking at chosenNumber alone
// treats both as no choice.
TEST_F(DialTest, EntryWithoutNumberGivesNoChoice) {
    QString error;
    ASSERT_TRUE(WriteDialList({BuildDialEntry("NONUMBER", "")}, &error));
    DialSelect dialog;
    child<QListWidget>(&dialog, "List1")->setCurrentRow(0);
    dialog.OkClick();
    EXPECT_EQ(dialog.chosenNumber(), QByteArray());
}

}  // namespace
}  // namespace wp::ui::test
