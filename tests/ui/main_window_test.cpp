// The main window: send list entries and totals, removal, the option rules, the send button's
// guard, the resize rule and the geometry kept across a restart.
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QUrl>

#include "core/cp932.h"
#include "core/settings.h"
#include "line/modem_control.h"
#include "main_window_fixture.h"
#include "ui/form_style.h"
#include "ui/main_window.h"

namespace wp::ui::test {
namespace {

// Drives a real main window through its methods and child controls, then compares the list rows,
// the total label, the enabled states and the recorded messages. The fixture gives each test a
// fresh window and an empty message record. Call states are faked by setting the globals
// `connected` and `callMode`, so no line is opened. The restart tests close the window, which
// stores its place, reset the globals and build a new window that has to find that place again.
class MainWindowTest : public MainWindowFixture {};

TEST_F(MainWindowTest, OpensWithEmptyListAndDeleteDisabled) {
    EXPECT_EQ(total->text(), QStringLiteral("（0ﾌｧｲﾙ　0KB）"));
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(deleteButton->isEnabled());
    // Neither option is chosen at the start; the user has to pick sending or waiting.
    EXPECT_FALSE(child<QRadioButton>(window.get(), "Option1_0")->isChecked());
    EXPECT_FALSE(child<QRadioButton>(window.get(), "Option1_1")->isChecked());
}

TEST_F(MainWindowTest, EntriesShowSizeColumnAndUpperCasedPath) {
    struct Case {
        const char* name;
        qint64 bytes;
        QString sizeColumn;
        QString label;
    };
    // Sizes round up to whole kilobytes: 1,025 bytes make 2KB. The files pile up in one list, so
    // the labels are running totals: 0, then 0 + 2, then 2 + 1,234 = 1,236.
    const Case cases[] = {
        {"empty.dat", 0, QStringLiteral("    0KB "), QStringLiteral("（1ﾌｧｲﾙ　0KB）")},
        {"one.txt", 1025, QStringLiteral("    2KB "), QStringLiteral("（2ﾌｧｲﾙ　2KB）")},
        {"big.bin", 1234 * 1024, QStringLiteral("1,234KB "), QStringLiteral("（3ﾌｧｲﾙ　1,236KB）")},
    };
    for (const Case& c : cases) {
        const QString file = makeFile(QString::fromLatin1(c.name), c.bytes);
        window->AddSendFile(file);
        ASSERT_GT(list->count(), 0);
        // The newest entry takes the selection, which is also what keeps the delete button
        // enabled.
        EXPECT_EQ(list->currentRow(), list->count() - 1) << c.name;
        EXPECT_EQ(list->currentItem()->text(), c.sizeColumn + file.toUpper()) << c.name;
        EXPECT_EQ(total->text(), c.label) << c.name;
        // The list keeps the real path for reading, not the upper-cased one.
        EXPECT_EQ(window->sendList().entries().back().path, file);
    }
    EXPECT_TRUE(deleteButton->isEnabled());
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(MainWindowTest, DroppedFilesAreAddedOneByOne) {
    // Drops are accepted only while sending is chosen, so the option comes first.
    child<QRadioButton>(window.get(), "Option1_0")->click();
    ASSERT_TRUE(window->acceptDrops());
    makeDir("folder");
    const QString a = makeFile("drop a.txt", 2000);
    const QString b = makeFile("ドロップ.txt", 10);
    // The folder stands between two good files to show that a bad item is reported and skipped
    // without ending the batch.
    window->AddDroppedFiles(
        {QUrl::fromLocalFile(a), QUrl::fromLocalFile(path("folder")), QUrl::fromLocalFile(b)});
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("    2KB ") + a.toUpper(),
                                   QStringLiteral("    1KB ") + b.toUpper()}));
    // The message gives the path as it was dropped, not upper-cased like the list rows.
    EXPECT_EQ(
        messages.texts(),
        QStringList{QStringLiteral("ファイルが見つかりません\r\n") + path("folder") +
                    QStringLiteral("\r\n理由: ディレクトリです (送れるのはファイルだけです)")});
}

TEST_F(MainWindowTest, FilesDroppedWhileACallRunsAreRefused) {
    // With sending chosen the window would otherwise take the file, so the refusal can only come
    // from `callMode`.
    child<QRadioButton>(window.get(), "Option1_0")->click();
    const QString a = makeFile("during.txt", 10);
    callMode = 1;  // a send is running: the list it walks must not change under it
    window->AddDroppedFiles({QUrl::fromLocalFile(a)});
    callMode = 0;
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(MainWindowTest, SameFileTwiceIsListedOnce) {
    const QString file = makeFile("same.txt", 10);
    window->AddSendFile(file);
    window->AddSendFile(file);
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(total->text(), QStringLiteral("（1ﾌｧｲﾙ　1KB）"));
    // A repeat is dropped silently: it is not an error, and the total must not count it twice.
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(MainWindowTest, MissingFileOrDirectoryIsReported) {
    makeDir("folder");
    const struct {
        QString path;
        QString why;
    } bad[] = {
        {path("nosuch.txt"), QStringLiteral("そのファイルはありません")},
        {path("folder"), QStringLiteral("ディレクトリです (送れるのはファイルだけです)")},
    };
    for (const auto& b : bad) {
        // Cleared in each round, so the comparison below sees exactly one message, made of the
        // heading, the path and the reason.
        messages.messages.clear();
        window->AddSendFile(b.path);
        ASSERT_EQ(messages.texts(), QStringList{QStringLiteral("ファイルが見つかりません\r\n") +
                                                b.path + QStringLiteral("\r\n理由: ") + b.why});
    }
    // A refused path leaves no row behind, and so nothing to delete.
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(deleteButton->isEnabled());
}

TEST_F(MainWindowTest, RemovingMovesSelectionAndLowersTotal) {
    const QString a = makeFile("a.bin", 1234 * 1024);
    const QString b = makeFile("b.bin", 1);
    const QString c = makeFile("c.bin", 2048);
    // The sizes count as 1,234KB, 1KB (one byte rounded up) and 2KB, so taking out the first
    // leaves 1 + 2 = 3KB.
    for (const QString& f : {a, b, c}) window->AddSendFile(f);

    window->RemoveSendFile(0);  // the one that followed takes the selection
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_TRUE(list->currentItem()->text().endsWith(b.toUpper()));
    EXPECT_EQ(total->text(), QStringLiteral("（2ﾌｧｲﾙ　3KB）"));

    window->RemoveSendFile(1);  // the last: the new last is selected
    // Row 1 is gone and one entry is left, so the selection steps back to row 0 and deleting stays
    // possible.
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_TRUE(deleteButton->isEnabled());

    window->RemoveSendFile(0);  // the only one: nothing selected, delete disabled
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(list->currentRow(), -1);
    EXPECT_FALSE(deleteButton->isEnabled());
    EXPECT_EQ(total->text(), QStringLiteral("（0ﾌｧｲﾙ　0KB）"));
    // The label is only text; the list's own sum has to return to zero as well, or later additions
    // would start from a wrong figure.
    EXPECT_EQ(window->sendList().totalKB(), 0);
}

TEST_F(MainWindowTest, OptionRulesAcrossTheTwoContainers) {
    // Qt makes radio buttons exclusive only among those with the same parent. These two sit in
    // different containers, so the window itself has to clear the other one.
    auto* sendOption = child<QRadioButton>(window.get(), "Option1_0");
    auto* waitOption = child<QRadioButton>(window.get(), "Option1_1");
    auto* add = child<QPushButton>(window.get(), "Command5");
    auto* send = child<QPushButton>(window.get(), "Command8");
    auto* wait = child<QPushButton>(window.get(), "Command9");
    // An entry is added first, so that the delete button's state below follows the chosen option
    // and not an empty list.
    window->AddSendFile(makeFile("x.txt", 5));

    waitOption->click();
    EXPECT_TRUE(waitOption->isChecked());
    EXPECT_FALSE(sendOption->isChecked());
    EXPECT_FALSE(list->isEnabled());
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(deleteButton->isEnabled());
    EXPECT_TRUE(wait->isEnabled());
    EXPECT_FALSE(window->acceptDrops());

    sendOption->click();
    EXPECT_TRUE(sendOption->isChecked());
    EXPECT_FALSE(waitOption->isChecked());
    EXPECT_TRUE(list->isEnabled());
    EXPECT_TRUE(add->isEnabled());
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(deleteButton->isEnabled());  // an entry is selected
    EXPECT_FALSE(wait->isEnabled());
    EXPECT_TRUE(window->acceptDrops());

    window->RemoveSendFile(0);
    // Going to waiting and back makes the window work out the delete button again, this time with
    // an empty list.
    waitOption->click();
    sendOption->click();
    EXPECT_FALSE(deleteButton->isEnabled());  // nothing selected now
}

TEST_F(MainWindowTest, SendWithEmptyListAsksForFilesAndDialsNothing) {
    int chooserCalls = 0;
    // Replaces the dialog that asks for a number. It counts its calls and returns an empty number,
    // which stands for no choice made.
    SetDialNumberChooser([&] {
        ++chooserCalls;
        return QByteArray();
    });
    window->SendClick();
    EXPECT_EQ(messages.texts(),
              QStringList{QStringLiteral("〔追加〕ボタンで送信ファイルを設定して下さい")});
    // The empty list is caught before a number is asked for, so the user doesn't pick one in vain.
    EXPECT_EQ(chooserCalls, 0);
    EXPECT_EQ(callMode, 0);

    // With a file but no number chosen, nothing starts either.
    window->AddSendFile(makeFile("y.txt", 5));
    messages.messages.clear();
    window->SendClick();
    // Exactly one call over both clicks: only the second got as far as the chooser.
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_EQ(callMode, 0);
    // Giving up at the number must leave the controls usable, as no call has begun.
    EXPECT_TRUE(child<QPushButton>(window.get(), "Command9")->isEnabled());
    // The chooser holds a reference to the local counter, so it has to be taken out before the
    // test returns.
    SetDialNumberChooser(nullptr);
}

TEST_F(MainWindowTest, SendWhileBusyDoesNothing) {
    // With a file in the list, the silence below can't be put down to the check for an empty list.
    window->AddSendFile(makeFile("z.txt", 5));
    int chooserCalls = 0;
    SetDialNumberChooser([&] {
        ++chooserCalls;
        return QByteArray();
    });
    callMode = 2;
    window->SendClick();
    window->WaitClick();
    EXPECT_EQ(chooserCalls, 0);
    EXPECT_TRUE(messages.messages.empty());
    SetDialNumberChooser(nullptr);
}

TEST_F(MainWindowTest, SettingsRefusedWhileConnected) {
    connected = 1;
    child<QPushButton>(window.get(), "Command3")->click();
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("回線接続中は実行できません")});
    connected = 0;
}

TEST_F(MainWindowTest, CloseWhileConnectedAnsweredNoKeepsWindow) {
    // Sets the normal size before maximising; this is the size expected to be stored below.
    window->resize(Px(6000), Px(6000));
    window->showMaximized();
    connected = 1;
    // The answer is queued beforehand, because close() asks the question before it returns.
    messages.answers.push_back(MsgAnswer::No);
    EXPECT_FALSE(window->close());
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(messages.messages[0].icon, MsgIcon::None);  // the default style: no icon
    EXPECT_EQ(messages.messages[0].defaultAnswer, MsgAnswer::No);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMaximized());  // the question leaves it in its normal state
    EXPECT_EQ(winState, 0);
    // The stored width is the normal client width in twips plus a fixed allowance for the frame,
    // not the maximised width.
    EXPECT_EQ(winWidth, Twips(Px(6000)) + kFrameWidthTwips);
    EXPECT_EQ(connected, 1);
    connected = 0;
}

TEST_F(MainWindowTest, ResizeKeepsMinimumAndPanelHeight) {
    window->show();
    auto* panel = child<QWidget>(window.get(), "Picture1");
    const int panelHeight = panel->height();
    window->resize(10, 10);
    // The minimum is given for the whole window, frame included, so the frame's allowance is taken
    // off before comparing it with the client size.
    EXPECT_GE(window->width(), Px(kMinWindowWidthTwips - kFrameWidthTwips));
    EXPECT_GE(window->height(), Px(kMinWindowHeightTwips - kFrameHeightTwips));

    window->resize(Px(6000), Px(7000));
    // Lets pending resize events run, so the controls are in place before they are measured.
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->height(), panelHeight);
    EXPECT_EQ(panel->width(), window->width());
    // The panel keeps its height and stays a fixed distance from the bottom edge; the list above
    // takes up whatever height is gained, right down to the panel's top.
    EXPECT_EQ(panel->y(), window->height() - Px(2240));
    EXPECT_EQ(list->width(), window->width() - Px(240));
    EXPECT_EQ(list->y() + list->height(), panel->y());
}

TEST_F(MainWindowTest, GeometrySurvivesRestart) {
    window->move(Px(1500), Px(900));
    window->resize(Px(6000), Px(5500));
    window->show();
    // pos() is the corner of the frame while size() is the client area, so the two are compared as
    // a pair and not as one true rectangle.
    const QRect before(window->pos(), window->size());
    window->close();  // stores the geometry and saves the settings
    window.reset();

    // Wipes the values held in memory, so that the second window must rely on what the first one
    // saved.
    ResetGlobals();
    MainWindow again(programDir());
    again.setEndProgramOnClose(false);
    EXPECT_EQ(QRect(again.pos(), again.size()), before);
    EXPECT_EQ(winState, 0);
}

// A window closed while maximised comes back where its frame stood before it was maximised,
// however often that is repeated (the platform here draws a frame of a few pixels).
TEST_F(MainWindowTest, MaximisedWindowKeepsItsFrameCornerAcrossRestarts) {
    window->move(Px(1500), Px(900));
    window->resize(Px(6000), Px(5500));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), kWindowEventLimitMs));
    const QPoint frameCorner = window->frameGeometry().topLeft();
    const QSize client = window->size();
    // Without a frame both corners would coincide, and storing the wrong one would go unnoticed.
    ASSERT_NE(frameCorner, window->geometry().topLeft()) << "no frame to tell the corners apart";
    // Repeated because a slip by the frame's width would add up: each restart would push the
    // window a little further.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        window->showMaximized();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }));
        ASSERT_EQ(window->normalGeometry().size(), client);
        window->close();
        // The place is stored in twips and turned back into pixels here. It must be the corner
        // from before maximising, and the state is stored as normal.
        EXPECT_EQ(QPoint(Px(winLeft), Px(winTop)), frameCorner);
        EXPECT_EQ(winState, 0);
        // From here on the fixture's `list`, `total` and `deleteButton` point into a window that
        // is gone; only `window` is set again.
        window.reset();

        ResetGlobals();
        window = std::make_unique<MainWindow>(programDir());
        window->setEndProgramOnClose(false);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), kWindowEventLimitMs));
        EXPECT_EQ(window->frameGeometry().topLeft(), frameCorner);
        EXPECT_EQ(window->size(), client);
    }
}

TEST_F(MainWindowTest, DropSymbolIsGreyUntilSendingIsChosen) {
    auto* symbol = child<QLabel>(window.get(), "DragDrop1");
    EXPECT_FALSE(window->acceptDrops());
    EXPECT_FALSE(symbol->isEnabled());
    // Calls the handler directly: 0 is sending and 1 is waiting. The symbol and the window's
    // readiness for drops have to change together.
    window->OptionClick(0);
    EXPECT_TRUE(window->acceptDrops());
    EXPECT_TRUE(symbol->isEnabled());
    window->OptionClick(1);
    EXPECT_FALSE(window->acceptDrops());
    EXPECT_FALSE(symbol->isEnabled());
}

TEST_F(MainWindowTest, PlaceOffEveryScreenIsCentred) {
    // The place is set in the globals, in twips, and ApplyGeometry() reads it from there. This one
    // is far outside the screen, as after a second monitor has been unplugged.
    winLeft = 32000;
    winTop = 32000;
    window->ApplyGeometry();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.contains(window->frameGeometry().center()));
}

}  // namespace
}  // namespace wp::ui::test
