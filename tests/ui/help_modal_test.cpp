// The help opened from a modal dialog (its 説明 button or F1) is usable while the dialog stays
// open: it scrolls, takes clicks and closes; and so does help that was already open when a
// dialog came up.
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <functional>

#include "ui/comm_set.h"
#include "ui/dial_select.h"
#include "ui/dial_set.h"
#include "ui/file_box.h"
#include "ui/help.h"
#include "ui/help_viewer.h"
#include "window_fixture.h"

namespace wp::ui::test {
namespace {

class HelpModalTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        // The shipped help file in the program directory: long enough to scroll.
        ASSERT_TRUE(QFile::copy(QStringLiteral(WIREPOST_SOURCE_DIR "/src/ui/WIREPOST.HLP"),
                                path("WIREPOST.HLP")));
        HelpViewer::instance()->hide();
    }
    void TearDown() override { HelpViewer::instance()->hide(); }

    // Runs `dialog` modally; once it is the modal window on top, `open` opens the help from it
    // and the help is worked by keys and a click, and then the dialog is closed.
    void CheckHelpUsableOver(QDialog* dialog, const std::function<void()>& open) {
        bool checked = false;
        QTimer::singleShot(0, dialog, [&] {
            // What the dialog's coming up posted runs first, as it would before any user input.
            QCoreApplication::processEvents();
            EXPECT_EQ(QApplication::activeModalWidget(), dialog);
            // F1 belongs to the active window; a window system may activate it a little later.
            dialog->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog, kWindowEventLimitMs));
            open();
            ExpectHelpUsable();
            checked = true;
            dialog->reject();
        });
        dialog->exec();
        EXPECT_TRUE(checked);
    }

    // Input goes in as the window system delivers it, to the help's window, so that a window
    // blocked by a modal dialog does not get it.
    static void ExpectHelpUsable() {
        HelpViewer* help = HelpViewer::instance();
        ASSERT_TRUE(help->isVisible());
        QScrollBar* bar = help->browser()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        bar->setValue(0);
        help->browser()->setFocus();
        QTest::keyClick(help->windowHandle(), Qt::Key_PageDown);
        EXPECT_GT(bar->value(), 0) << "keys do not reach the help";
        QPushButton* close = nullptr;
        for (QPushButton* button : help->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("閉じる")) close = button;
        }
        ASSERT_NE(close, nullptr);
        QTest::mouseClick(help->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          close->mapTo(help, close->rect().center()));
        EXPECT_FALSE(help->isVisible()) << "a click does not reach the help";
    }
};

TEST_F(HelpModalTest, HelpButtonsAndF1OfModalDialogs) {
    struct Case {
        const char* what;
        std::function<QDialog*()> make;
        const char* helpButton;  // null: F1
        int topic;
    };
    const Case cases[] = {
        {"通信設定 説明", [] { return new CommSet; }, "cmdHelp", kTopicCommSet},
        {"ダイヤル一覧 説明", [] { return new DialSet; }, "Command7", kTopicDialSet},
        {"ダイヤル一覧 F1", [] { return new DialSet; }, nullptr, kTopicDialSet},
        {"ファイル選択 F1", [] { return new FileBox; }, nullptr, kTopicContents},
        {"ダイヤル選択 F1", [] { return new DialSelect; }, nullptr, kTopicContents},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QDialog> dialog(c.make());
        CheckHelpUsableOver(dialog.get(), [&] {
            if (c.helpButton) {
                QTest::mouseClick(child<QPushButton>(dialog.get(), c.helpButton), Qt::LeftButton);
            } else {
                QTest::keyClick(dialog.get(), Qt::Key_F1);
            }
            EXPECT_EQ(HelpViewer::instance()->currentTopic(), c.topic);
        });
    }
}

TEST_F(HelpModalTest, HelpOpenBeforeADialogStaysUsable) {
    ShowHelpTopic(kTopicMain);
    ASSERT_TRUE(HelpViewer::instance()->isVisible());
    DialSet outer;
    CheckHelpUsableOver(&outer, [] {});
    // A dialog over a dialog: the help follows the one on top, and then the one left.
    ShowHelpTopic(kTopicMain);
    CommSet commSet;
    bool checked = false;
    QTimer::singleShot(0, &commSet, [&] {
        FileBox box(&commSet);
        CheckHelpUsableOver(&box, [] { ShowHelpTopic(kTopicContents); });
        ShowHelpTopic(kTopicCommSet);
        ExpectHelpUsable();
        checked = true;
        commSet.reject();
    });
    commSet.exec();
    EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace wp::ui::test
