// Tab walks each window's controls in the designed order, from the control that has the focus
// when the window opens, and comes round to it again; disabled controls are passed over.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>
#include <functional>

#include "core/cp932.h"
#include "core/dial_list.h"
#include "core/globals.h"
#include "ui/comm_set.h"
#include "ui/comm_window.h"
#include "ui/dial_select.h"
#include "ui/dial_set.h"
#include "ui/file_box.h"
#include "ui/main_window.h"
#include "ui/wait_dial.h"
#include "window_fixture.h"

namespace wp::ui::test {
namespace {

class TabOrderTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        QString error;
        ASSERT_TRUE(WriteDialList(
            {BuildDialEntry("A", "01"), BuildDialEntry("B", "02"), BuildDialEntry("C", "03")},
            &error));
        makeDir("recv");
        recvDir = Sjis(path("recv/"));
    }
};

// The names of the controls that have the focus, from the one that has it at the start, one
// per Tab, until the focus is back where it began (or far more steps than any window has).
QStringList Walk() {
    QStringList seen;
    QWidget* const first = QApplication::focusWidget();
    QWidget* focus = first;
    for (int step = 0; focus && step < 40; ++step) {
        seen << focus->objectName();
        QTest::keyClick(focus, Qt::Key_Tab);
        focus = QApplication::focusWidget();
        if (focus == first) return seen;
    }
    seen << QStringLiteral("(not back at the start)");
    return seen;
}

struct Case {
    const char* what;
    std::function<QWidget*(UiTest&)> open;  // builds the window in its state
    QStringList order;
};

TEST_F(TabOrderTest, EveryWindowInItsDesignedOrder) {
    const auto mainWindow = [this](int option) {
        auto* window = new MainWindow(programDir());
        window->setEndProgramOnClose(false);
        window->AddSendFile(makeFile("a.txt", 1));  // 削除 enabled
        if (option >= 0) window->OptionClick(option);
        if (option >= 0) child<QRadioButton>(window, option ? "Option1_1" : "Option1_0")->click();
        return window;
    };
    const Case cases[] = {
        {"main window, neither option chosen",
         [&](UiTest&) { return mainWindow(-1); },
         {"Option1_0", "List1", "Command5", "Command7", "Command8", "Option1_1", "Command9",
          "Command2", "Command3", "Command4", "Command1"}},
        {"main window, sending chosen (待機実行 disabled)",
         [&](UiTest&) { return mainWindow(0); },
         {"Option1_0", "List1", "Command5", "Command7", "Command8", "Option1_1", "Command2",
          "Command3", "Command4", "Command1"}},
        {"main window, waiting chosen (the send controls disabled)",
         [&](UiTest&) { return mainWindow(1); },
         {"Option1_0", "Option1_1", "Command9", "Command2", "Command3", "Command4", "Command1"}},
        {"dial list editor, middle entry chosen and both fields filled",
         [this](UiTest&) {
             auto* dialog = new DialSet;
             child<QListWidget>(dialog, "List1")->setCurrentRow(1);
             child<QLineEdit>(dialog, "Text1_0")->setText(QStringLiteral("名前"));
             child<QLineEdit>(dialog, "Text1_1")->setText(QStringLiteral("04"));
             return dialog;
         },
         {"List1", "Text1_0", "Text1_1", "Command3", "Command4", "Command5", "Command6", "Command2",
          "Command1", "Command7"}},
        {"dial selection",
         [](UiTest&) { return new DialSelect; },
         {"List1", "Command1", "Command2"}},
        // Tab stops at the chosen option of each frame, as it does in every option group.
        {"communication settings",
         [](UiTest&) {
             portIndex = 1;
             speed = 9600;
             dialType = 1;
             return new CommSet;
         },
         {"optPort_1", "optSpeed_3", "optPhone_1", "txtATinit", "txtExLine", "txtDownDir",
          "cmdDownDirLook", "cmdHelp", "cmdCan", "cmdOk"}},
        {"file selection",
         [this](UiTest&) {
             auto* box = new FileBox;
             box->setRequest(QStringLiteral("F"));
             box->setStartDir(path("recv"));
             return box;
         },
         {"Text1", "Command2", "Dir1", "Drive1", "File1", "Combo1", "Command1"}},
        {"call progress dialog", [](UiTest&) { return new WaitDial; }, {"Command2", "Command1"}},
        {"communication window while connected",
         [](UiTest&) {
             auto* comm = new CommWindow;
             comm->setDisconnectEnabled(true);
             return comm;
         },
         {"txtMes", "Command1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QWidget> window(c.open(*this));
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), kWindowEventLimitMs));
        EXPECT_EQ(Walk().join(QLatin1Char(' ')).toStdString(),
                  c.order.join(QLatin1Char(' ')).toStdString());
    }
}

}  // namespace
}  // namespace wp::ui::test
