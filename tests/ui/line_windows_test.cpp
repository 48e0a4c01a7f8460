// The communication window, the call progress dialog, help topics, the about box and the
// windowed message boxes.
#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <functional>

#include "core/cp932.h"
#include "core/wait_clock.h"
#include "transfer/call_progress.h"
#include "ui/comm_window.h"
#include "ui/file_box.h"
#include "ui/form_style.h"
#include "ui/gui_line_ui.h"
#include "ui/gui_message_sink.h"
#include "ui/help.h"
#include "ui/help_viewer.h"
#include "ui/wait_dial.h"
#include "window_fixture.h"

namespace wp::ui::test {
namespace {

using LineWindowsTest = UiTest;

// The window judges by the global `connected`, so no real line is needed. QWidget::close() returns
// false when the window turns the close down, which is how the refusal shows here.
TEST_F(LineWindowsTest, CommRefusesToCloseWhileConnected) {
    CommWindow comm;
    comm.show();
    connected = 1;
    EXPECT_FALSE(comm.close());
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("切断してから閉じて下さい")});
    EXPECT_TRUE(comm.isVisible());
    // Once the flag is down the same window closes, so the refusal leaves nothing behind that
    // would block a later close.
    connected = 0;
    EXPECT_TRUE(comm.close());
}

// The name lines of a transfer: 12 bytes of name padded with blanks, then "/". In the message
// box the "/" stands at one x whether the name is ASCII, half-width katakana or kanji.
TEST_F(LineWindowsTest, NameLinesKeepTheirSlashInOneColumn) {
    CommWindow comm;
    comm.show();
    auto* box = child<QPlainTextEdit>(&comm, "txtMes");
    // Each name fills 12 bytes in its own way: 報告書類 is 4 kanji of 2 bytes, 8 with 4 for ".TXT";
    // ﾚﾎﾟｰﾄ is 5 single bytes because ﾟ counts as one, then 4 for ".doc" and 3 blanks.
    const QStringList lines = {
        QStringLiteral("ABCDEFGH.TXT/1KB"), QStringLiteral("ｱｲｳｴｵｶｷｸ.TXT/1KB"),
        QStringLiteral("報告書類.TXT/1KB"), QStringLiteral("報告.txt    /1KB"),
        QStringLiteral("ﾚﾎﾟｰﾄ.doc   /1KB"),
    };
    // Checks the test data itself, in Shift-JIS bytes. A name of the wrong length would otherwise
    // look like a fault in the font or the box.
    for (const QString& line : lines) ASSERT_EQ(Sjis(line).indexOf('/'), 12) << line.toStdString();
    const QByteArray text = Sjis(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    // The first argument is the whole text and the second the part just added. For the first
    // messages the two are the same.
    comm.messagesChanged(text, text);
    QTextDocument* document = box->document();
    std::vector<int> xs;
    for (int i = 0; i < lines.size(); ++i) {
        // By position, not by cursor moves: ﾟ joins the ﾎ before it into one cursor step.
        QTextCursor cursor(document);
        // The offset here counts UTF-16 units, not bytes: the slash is at 12 in the ASCII line but
        // at 8 after 報告書類.TXT. The block's position turns it into a place in the whole document.
        cursor.setPosition(document->findBlockByNumber(i).position() +
                           static_cast<int>(lines[i].indexOf(QLatin1Char('/'))));
        xs.push_back(box->cursorRect(cursor).x());
    }
    // The ASCII line is the yardstick, so the loop starts at the second line and names the line
    // that strays.
    for (size_t i = 1; i < xs.size(); ++i) {
        EXPECT_EQ(xs[i], xs[0]) << lines[static_cast<int>(i)].toStdString();
    }
    // Twelve half-width cells: the face's half-width glyph is exactly half a full-width one.
    const QFontMetricsF metrics(box->font());
    // Byte columns line up on screen only if a 2-byte character is as wide as two 1-byte ones. A
    // proportional fallback font would break this even where the names above happened to agree.
    EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QStringLiteral("A")) * 2,
                     metrics.horizontalAdvance(QStringLiteral("報")));
    EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QStringLiteral("ｱ")),
                     metrics.horizontalAdvance(QStringLiteral("A")));
}

TEST_F(LineWindowsTest, TimerShowsElapsedTimeOfTheConnection) {
    ManualClock clock;
    // The start is stamped before the clock moves on, so the connection is 3,725 seconds old: 1
    // hour, 2 minutes and 5 seconds, shown as 01:02:05.
    connectTime = clock.nowMs();
    clock.advance((1 * 3600 + 2 * 60 + 5) * 1000);
    CommWindow comm;
    comm.setTimerEnabled(true);
    EXPECT_TRUE(comm.timerEnabled());
    // The tick is called directly, so the test neither waits for the real timer nor depends on
    // when it fires.
    comm.TimerTick();
    EXPECT_EQ(child<QLabel>(&comm, "Label2")->text(), QStringLiteral("(経過時間 01:02:05)"));
    comm.setTimerEnabled(false);
    EXPECT_FALSE(comm.timerEnabled());
}

TEST_F(LineWindowsTest, MessagesAppendAndReplace) {
    CommWindow comm;
    auto* box = child<QPlainTextEdit>(&comm, "txtMes");
    const QByteArray first = Sjis(QStringLiteral("接続しました。\r\n"));
    const QByteArray second = Sjis(QStringLiteral("送信します\r\n"));
    comm.messagesChanged(first, first);
    // Here the two arguments differ: the box already holds the first line and only the second is
    // new. Showing the whole text again after the old would double the first line.
    comm.messagesChanged(first + second, second);
    EXPECT_EQ(box->toPlainText(), QStringLiteral("接続しました。\n送信します\n"));
    // An empty addition tells the box that its text can't be extended, so it has to take the whole
    // text afresh. The first line must be gone afterwards.
    comm.messagesChanged(second, QByteArray());  // the front was cut
    EXPECT_EQ(box->toPlainText(), QStringLiteral("送信します\n"));
}

TEST_F(LineWindowsTest, CommStandsBesideMainWindowOrCentresAlone) {
    QWidget main;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    main.setGeometry(100, 50, 300, 400);
    CommWindow comm;
    comm.PlaceBeside(&main);
    // QRect::right() is the last pixel inside the rectangle, left + width - 1, so 1 is added to
    // get the edge where the neighbour begins.
    EXPECT_EQ(comm.frameGeometry().right() + 1, main.frameGeometry().left());
    EXPECT_EQ(comm.y(), main.y());
    const int pairLeft = comm.frameGeometry().left();
    const int pairRight = main.frameGeometry().right() + 1;
    // The pair is centred as one block: the gap left of the communication window equals the gap
    // right of the main window. One pixel of difference is allowed for an odd remainder.
    EXPECT_LE(std::abs((pairLeft - screen.left()) - (screen.right() + 1 - pairRight)), 1);

    // Too wide to stand beside it: only the communication window moves, to the centre.
    main.setGeometry(10, 20, screen.width() - 10, 400);
    // The main window leaves only 10 pixels of the screen's width free, so the pair can't fit. Its
    // position is kept to show that this case doesn't move it.
    const QPoint mainBefore = main.pos();
    comm.PlaceBeside(&main);
    EXPECT_EQ(main.pos(), mainBefore);
    EXPECT_LE(std::abs(comm.frameGeometry().center().x() - screen.center().x()), 1);
}

// Shown beside the main window, the communication window takes its top and its height, frame
// and all (on a desktop the frame comes from the window manager after the window is shown).
TEST_F(LineWindowsTest, CommTakesTheMainWindowsTopAndHeight) {
    // Waits until the window is exposed and, under xcb, until its frame is known. Before that
    // frameGeometry() equals geometry(), and comparing frames would compare bare client areas.
    const auto framed = [](QWidget* window) {
        const bool wm = QGuiApplication::platformName() == QLatin1String("xcb");
        return QTest::qWaitFor(
            [&] {
                return window->windowHandle() && window->windowHandle()->isExposed() &&
                       (!wm || window->frameGeometry() != window->geometry());
            },
            kWindowEventLimitMs);
    };
    QWidget main;
    main.setWindowTitle(QStringLiteral("WirePost"));
    main.move(500, 120);
    SetClientTwips(&main, 4680, 4695);
    main.show();
    ASSERT_TRUE(framed(&main));
    GuiLineUi ui(&main);
    ui.showComm();
    CommWindow* comm = ui.comm();
    ASSERT_TRUE(framed(comm));
    // Compares whole frames, not client areas, and takes both afresh at each call, so that
    // qWaitFor can poll it while the windows are still being moved.
    const auto beside = [&] {
        const QRect own = comm->frameGeometry(), other = main.frameGeometry();
        return own.top() == other.top() && own.height() == other.height() &&
               own.right() + 1 == other.left();
    };
    // The window manager may move the frames after showing them.
    EXPECT_TRUE(QTest::qWaitFor(beside, kWindowEventLimitMs))
        << "comm " << comm->frameGeometry().x() << "," << comm->frameGeometry().y() << " "
        << comm->frameGeometry().width() << "x" << comm->frameGeometry().height() << "; main "
        << main.frameGeometry().x() << "," << main.frameGeometry().y() << " "
        << main.frameGeometry().width() << "x" << main.frameGeometry().height();
}

// The last call's figures go when the next call starts (Connect shows the window then):
// they would look live during the dialling or the wait.
TEST_F(LineWindowsTest, ProgressOfTheLastCallGoesWhenACallStarts) {
    GuiLineUi ui(nullptr);
    CallFigures call;
    call.active = true;
    call.files = 1;
    call.fileOpen = true;
    call.file.running = true;
    // 300,000 of 3,000,000 bytes gives 10%. In units of 1,024 bytes the figures are 292.97 and
    // 2,929.69, shown as 293KB and 2,930KB.
    call.file.size = 3000000;
    call.file.bytes = 300000;
    ui.showProgress(call);
    CommWindow* comm = ui.comm();
    auto* bar = child<QProgressBar>(comm, "barProgress");
    auto* text = child<QLabel>(comm, "lblProgress");
    auto* strip = child<QWidget>(comm, "Picture1");
    // isVisibleTo() asks whether the bar would show if the window did, so the answer doesn't
    // depend on the window being on the screen.
    EXPECT_TRUE(bar->isVisibleTo(comm));
    EXPECT_EQ(bar->value(), 10);
    EXPECT_EQ(text->text(), QStringLiteral("10% 293KB/2,930KB"));
    call.active = false;  // the call ends: its last figures stay
    // The end of a call alone must not clear the figures. That is left to showComm(), so the user
    // can still read them after hanging up.
    ui.showProgress(call);
    EXPECT_TRUE(bar->isVisibleTo(comm));
    ui.showComm();  // the next call
    EXPECT_FALSE(bar->isVisibleTo(comm));
    EXPECT_FALSE(text->isVisibleTo(comm));
    EXPECT_TRUE(text->text().isEmpty());
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(strip->height(), Px(615));  // the strip is its own row again
    comm->hide();
}

TEST_F(LineWindowsTest, WaitDialCancelSetsAbortFlag) {
    GuiLineUi ui(nullptr);
    ui.showWaitDial(QStringLiteral("送信呼出"), QStringLiteral("受信側へダイヤルしています(123)"));
    WaitDial* dial = ui.waitDial();
    ASSERT_NE(dial, nullptr);
    // The dialog floats above the other windows but neither takes the focus when shown nor blocks
    // them, as it is not modal.
    EXPECT_TRUE(dial->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(dial->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(dial->isModal());
    EXPECT_EQ(dial->windowTitle(), QStringLiteral("送信呼出"));
    // Cleared first, so that True afterwards can only come from the Escape key.
    abortFlag = False;
    QTest::keyClick(dial, Qt::Key_Escape);
    EXPECT_EQ(abortFlag, True);
    EXPECT_FALSE(dial->isVisible());
    // Escape only hides the dialog; the object stays until it is unloaded. After this line `dial`
    // must not be used, and waitDial() gives null.
    ui.unloadWaitDial();
    EXPECT_EQ(ui.waitDial(), nullptr);
}

TEST_F(LineWindowsTest, HelpTopicsOfTheWindows) {
    CommWindow comm;
    WaitDial dial;
    FileBox box;
    EXPECT_EQ(HelpTopicOf(&comm), kTopicLine);
    EXPECT_EQ(HelpTopicOf(&dial), kTopicLine);
    EXPECT_EQ(HelpTopicOf(&box), kTopicContents);
    // A control inside a window gets that window's topic, so help works wherever the focus is.
    EXPECT_EQ(HelpTopicOf(child<QPushButton>(&dial, "Command2")), kTopicLine);
}

TEST_F(LineWindowsTest, F1OpensTheActiveWindowsTopic) {
    struct Case {
        // A factory rather than a ready window: each window is built in its own round and
        // destroyed before the next, so only one competes to be active.
        std::function<QWidget*()> make;
        int topic;
    };
    const Case cases[] = {
        {[] { return new CommWindow; }, kTopicLine},
        {[] { return new FileBox; }, kTopicContents},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QWidget> window(c.make());
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), kWindowEventLimitMs));
        // The viewer is shared between the rounds. Left open from the last one, it would make the
        // visibility check pass without F1 having done anything.
        HelpViewer::instance()->hide();
        QTest::keyClick(window.get(), Qt::Key_F1);
        EXPECT_TRUE(HelpViewer::instance()->isVisible());
        EXPECT_EQ(HelpViewer::instance()->currentTopic(), c.topic);
    }
    HelpViewer::instance()->hide();
}

TEST_F(LineWindowsTest, HelpFileOpensAtTopicAndMissingFileIsToldInTheViewer) {
    HelpViewer viewer;
    // No help file was put in the test's own directory, so this path leads nowhere. The viewer
    // says so in its own page, and no message box may appear.
    viewer.showTopic(path("WIREPOST.HLP"), kTopicMain);
    EXPECT_TRUE(viewer.browser()->toPlainText().contains(QStringLiteral("見つからない")));
    EXPECT_TRUE(messages.messages.empty());

    const QString shipped = QStringLiteral(WIREPOST_SOURCE_DIR "/src/ui/WIREPOST.HLP");
    for (int topic : {kTopicMain, kTopicCommSet, kTopicDialSet, kTopicLine, kTopicContents}) {
        viewer.showTopic(shipped, topic);
        // Topic 0 has the anchor "contents"; the others use their number as the name. A topic
        // without its anchor in the help file fails here with its number.
        const QString anchor = topic == 0 ? QStringLiteral("contents") : QString::number(topic);
        EXPECT_TRUE(viewer.browser()->document()->toHtml().contains(
            QStringLiteral("name=\"%1\"").arg(anchor)))
            << topic;
    }
}

TEST_F(LineWindowsTest, AboutBoxIsTitledInformation) {
    ShowAbout();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].title, QStringLiteral("Information"));
    EXPECT_EQ(messages.messages[0].icon, MsgIcon::None);
    // The expected text has two carriage returns before the line feed, so an ordinary CR LF after
    // the version would not match.
    EXPECT_TRUE(messages.messages[0].text.startsWith(QStringLiteral("WirePost V1.1\r\r\n")));
}

// Presses a key in the message box once it is up.
void PressInNextBox(Qt::Key key, QString* seenText) {
    // show() blocks in the box's own event loop, so the key press has to be queued beforehand; the
    // zero timer fires once that loop runs. `seenText` is kept as a bare pointer and must outlive
    // the box.
    QTimer::singleShot(0, [key, seenText] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        *seenText = box->text();
        QTest::keyClick(box, key);
    });
}

TEST_F(LineWindowsTest, GuiMessageBoxAnswers) {
    struct Case {
        MsgButtons buttons;
        MsgAnswer defaultAnswer;
        Qt::Key key;
        MsgAnswer expected;
    };
    // Return gives whichever answer is the default. Escape ignores the default and gives the
    // declining answer: with Yes as default it still yields No, and for OK and Cancel it yields
    // Cancel.
    const Case cases[] = {
        {MsgButtons::YesNo, MsgAnswer::No, Qt::Key_Return, MsgAnswer::No},
        {MsgButtons::YesNo, MsgAnswer::Yes, Qt::Key_Return, MsgAnswer::Yes},
        {MsgButtons::YesNo, MsgAnswer::Yes, Qt::Key_Escape, MsgAnswer::No},
        {MsgButtons::OkCancel, MsgAnswer::Ok, Qt::Key_Escape, MsgAnswer::Cancel},
        {MsgButtons::AbortRetryIgnore, MsgAnswer::Retry, Qt::Key_Return, MsgAnswer::Retry},
    };
    GuiMessageSink sink;
    for (const Case& c : cases) {
        QString seen;
        // Must come before show(), which returns only after the key has closed the box.
        PressInNextBox(c.key, &seen);
        MessageRequest request;
        request.text = QStringLiteral("一行目\r\n二行目");
        request.buttons = c.buttons;
        request.defaultAnswer = c.defaultAnswer;
        EXPECT_EQ(sink.show(request), c.expected);
        // The request carries CR LF, but the box must get a plain line feed, so the sink converts
        // the line ends.
        EXPECT_EQ(seen, QStringLiteral("一行目\n二行目"));
    }
}

}  // namespace
}  // namespace wp::ui::test
