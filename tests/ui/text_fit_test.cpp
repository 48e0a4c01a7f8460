// Every caption of every window fits its control at the designed sizes (and at the smallest
// size a window can be given), with the figures a real call shows: the send list's totals of
// megabyte files, the progress of a multi-megabyte transfer, the numbers and addresses dialled.
#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <functional>

#include "core/cp932.h"
#include "core/dial_list.h"
#include "core/globals.h"
#include "transfer/call_progress.h"
#include "ui/comm_set.h"
#include "ui/comm_window.h"
#include "ui/dial_select.h"
#include "ui/dial_set.h"
#include "ui/file_box.h"
#include "ui/gui_line_ui.h"
#include "ui/gui_message_sink.h"
#include "ui/main_window.h"
#include "ui/wait_dial.h"
#include "window_fixture.h"

namespace wp::ui::test {
namespace {

QString Shown(QString text) {
    return text.remove(QLatin1Char('&'));  // mnemonics are drawn as an underline
}

// The room a button's style leaves for its caption.
QRect CaptionRoom(const QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const bool radio = qobject_cast<const QRadioButton*>(button);
    return button->style()->subElementRect(
        radio ? QStyle::SE_RadioButtonContents : QStyle::SE_PushButtonContents, &option, button);
}

// "name: text (needs W×H, has W×H)" for each caption of `window` that its control cuts.
QStringList Misfits(const QWidget* window) {
    QStringList misfits;
    const auto check = [&](const QWidget* control, const QString& text, const QRect& room) {
        const QFontMetrics metrics(control->font());
        const QStringList lines = text.split(QLatin1Char('\n'));
        int width = 0;
        for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
        // One line may stand a little into its control's edge and stay legible; two must not
        // overlap their neighbours.
        const int height =
            lines.size() > 1 ? metrics.lineSpacing() * int(lines.size() - 1) + metrics.height() : 0;
        if (width > room.width() || height > room.height()) {
            misfits << QStringLiteral("%1: \"%2\" (needs %3×%4, has %5×%6)")
                           .arg(control->objectName(), text)
                           .arg(width)
                           .arg(height)
                           .arg(room.width())
                           .arg(room.height());
        }
    };
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->text().isEmpty() || label->wordWrap()) continue;
        const int inset = label->margin() + std::max(0, label->indent());
        check(label, label->text(), label->contentsRect().adjusted(inset, inset, -inset, -inset));
    }
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(window) || button->text().isEmpty()) continue;
        check(button, Shown(button->text()), CaptionRoom(button));
    }
    return misfits;
}

std::string Joined(const QStringList& lines) {
    return lines.join(QLatin1Char('\n')).toStdString();
}

CallFigures Transfer(qint64 size, qint64 bytes, qint64 perSecond, qint64 secondsLeft) {
    CallFigures call;
    call.active = true;
    call.files = 3;
    call.filesDone = 1;
    call.fileOpen = true;
    call.fileName = QStringLiteral("video.mp4");
    call.file.running = true;
    call.file.size = size;
    call.file.bytes = bytes;
    call.file.bytesPerSecond = perSecond;
    call.file.secondsLeft = secondsLeft;
    call.bytes = bytes;
    call.total = size;
    return call;
}

// Files of megabytes (sparse, so they cost nothing), in the send list.
class TextFitTest : public UiTest {
  protected:
    void addMegabyteFiles(MainWindow* window) {
        for (const auto& [name, kb] : {std::pair{"report.doc", 2930}, std::pair{"video.mp4", 12345},
                                       std::pair{"disk.img", 1234567}}) {
            window->AddSendFile(makeFile(QString::fromLatin1(name), qint64(kb) * 1024));
        }
    }
};

// A multi-megabyte transfer as the communication window shows it: the figures grow from the
// start of a file to its end, on lines slow and fast, with hours left.
const struct {
    const char* what;
    CallFigures call;
} kProgress[] = {
    {"the first seconds", Transfer(3000000, 4096, -1, -1)},
    {"a rate, no time yet", Transfer(3000000, 30000, 21402, -1)},
    {"13% of 2,930KB", Transfer(3000000, 417792, 21402, 121)},
    {"99% of 99,999KB", Transfer(102398976, 101376000, 1023897, 1)},
    {"a gigabyte file, hours left", Transfer(1264195584, 500000000, 9999 * 1024, 359999)},
};

TEST_F(TextFitTest, MainWindowWithMegabyteFilesAndDuringACall) {
    MainWindow window(programDir());
    window.setEndProgramOnClose(false);
    window.show();
    EXPECT_EQ(Joined(Misfits(&window)), "") << "after the load";
    addMegabyteFiles(&window);
    EXPECT_EQ(child<QLabel>(&window, "Label3")->text(), QStringLiteral("（3ﾌｧｲﾙ　1,249,842KB）"));
    EXPECT_EQ(Joined(Misfits(&window)), "") << "with megabyte files";
    callMode = 1;  // what a call disables stays legible and whole
    for (const char* name : {"Option1_1", "Command5", "Command7", "Command9"})
        child<QWidget>(&window, name)->setEnabled(false);
    EXPECT_EQ(Joined(Misfits(&window)), "") << "during a call";
    callMode = 0;
}

// The darkest pixel of a control's caption as it is drawn, grey level 0 to 255.
int DarkestOfCaption(QAbstractButton* button) {
    const QImage image = button->grab().toImage();
    const QRect room = CaptionRoom(button) & image.rect();
    int darkest = 255;
    for (int y = room.top(); y <= room.bottom(); ++y) {
        for (int x = room.left(); x <= room.right(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    }
    return darkest;
}

// What a call greys out stays readable on the main window's blue: grey 128, where the
// toolkit's own grey (190) all but vanished into the background (193 in grey).
TEST_F(TextFitTest, GreyedCaptionsStayReadable) {
    MainWindow window(programDir());
    window.setEndProgramOnClose(false);
    window.show();
    for (const char* name : {"Option1_1", "Command5", "Command9"}) {
        SCOPED_TRACE(name);
        auto* control = child<QAbstractButton>(&window, name);
        control->setEnabled(true);
        EXPECT_LT(DarkestOfCaption(control), 60);
        control->setEnabled(false);
        const int grey = DarkestOfCaption(control);
        EXPECT_GE(grey, 110);  // greyed, not black
        EXPECT_LE(grey, 140);
    }
}

// A box with a short text is still wide enough for its caption in the desktop's title font
// beside a title bar's icon and three buttons (at least six lines of that font), where the
// window manager would cut "WirePost V1.1".
TEST_F(TextFitTest, MessageBoxesLeaveRoomForTheirCaption) {
    QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    titleFont.setBold(true);
    const QFontMetrics metrics(titleFont);
    for (const char16_t* text : {u"データを初期化します", u"OK", u"回線接続中ですが終了しますか"}) {
        MessageRequest request;
        request.text = QString::fromUtf16(text);
        const auto box = CreateMessageBox(request, nullptr);
        box->show();
        EXPECT_EQ(box->windowTitle(), QStringLiteral("WirePost V1.1"));
        EXPECT_GE(box->width(),
                  metrics.horizontalAdvance(box->windowTitle()) + 6 * metrics.height())
            << request.text.toStdString();
        EXPECT_EQ(Joined(Misfits(box.get())), "");
    }
}

TEST_F(TextFitTest, CommunicationWindowAtItsDesignedAndSmallestSizes) {
    CommWindow comm;
    comm.show();
    const QSize designed = comm.size();
    for (const QSize& size : {designed, comm.minimumSize()}) {
        comm.resize(size);
        SCOPED_TRACE(QStringLiteral("%1×%2").arg(size.width()).arg(size.height()).toStdString());
        comm.setElapsedText(QStringLiteral("(経過時間 99:59:59)"));
        for (const char* caption : {"***", "SND", "CTS", "DSR", "CD", "RNG", "EOF", "XFR"}) {
            comm.setIndicator(QString::fromLatin1(caption), true);
            EXPECT_EQ(Joined(Misfits(&comm)), "") << caption;
        }
        for (const auto& p : kProgress) {
            comm.showProgress(p.call);
            EXPECT_EQ(Joined(Misfits(&comm)), "") << p.what;
            // 切断 stands clear of the elapsed time, the indicator and the progress.
            const QRect button = child<QPushButton>(&comm, "Command1")->geometry();
            for (const char* name : {"Label2", "Label3", "barProgress", "lblProgress"}) {
                EXPECT_FALSE(button.intersects(child<QWidget>(&comm, name)->geometry()))
                    << name << " " << p.what;
            }
        }
        comm.clearProgress();
    }
}

// At the designed width the progress takes a row of its own under the strip's row, on two
// lines: how much above, how fast below; widened, one line beside the indicator.
TEST_F(TextFitTest, ProgressTakesTwoLinesAtTheDesignedWidthAndOneWhenWidened) {
    CommWindow comm;
    comm.show();
    auto* text = child<QLabel>(&comm, "lblProgress");
    auto* button = child<QPushButton>(&comm, "Command1");
    comm.showProgress(kProgress[2].call);
    EXPECT_EQ(text->text(), QStringLiteral("13% 408KB/2,930KB\n20.9KB/s 残り 02:01"));
    EXPECT_GT(text->y(), button->geometry().bottom());
    comm.resize(comm.width() * 3, comm.height());
    EXPECT_EQ(text->text(), QStringLiteral("13% 408KB/2,930KB 20.9KB/s 残り 02:01"));
    EXPECT_LT(text->geometry().right(), button->x());
    EXPECT_EQ(Joined(Misfits(&comm)), "");
}

// The line that tells the receiver's address wraps inside the message box: no part of it
// stands beyond the box's right edge.
TEST_F(TextFitTest, MessageBoxShowsTheListeningAddressWhole) {
    CommWindow comm;
    comm.show();
    auto* box = child<QPlainTextEdit>(&comm, "txtMes");
    const QByteArray text =
        Sjis(QStringLiteral("着信を待つアドレス: 192.168.100.200:65535\r\n"
                            "着信を待つアドレス: [2001:db8:85a3::8a2e:370:7334]:65535\r\n"));
    comm.messagesChanged(text, text);
    QApplication::processEvents();
    EXPECT_EQ(box->horizontalScrollBar()->maximum(), 0);
    const int room = box->viewport()->width();
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            EXPECT_LE(layout->lineAt(i).naturalTextWidth(), room) << block.text().toStdString();
        }
    }
    EXPECT_EQ(box->toPlainText(), FromCp932(text).remove(QLatin1Char('\r')));
}

TEST_F(TextFitTest, DialogsWithTheTextsACallShows) {
    QString error;
    ASSERT_TRUE(WriteDialList({BuildDialEntry(Sjis(u"大阪支店"), "06-9876-5432"),
                               BuildDialEntry(Sjis(u"受信側"), "192.168.100.200:65535")},
                              &error));
    makeDir("recv");
    recvDir = Sjis(path("recv/"));
    struct Case {
        const char* what;
        std::function<QWidget*()> open;
    };
    const Case cases[] = {
        {"dial list editor",
         [] {
             auto* dialog = new DialSet;
             child<QListWidget>(dialog, "List1")->setCurrentRow(0);
             return dialog;
         }},
        {"dial selection", [] { return new DialSelect; }},
        {"communication settings", [] { return new CommSet; }},
        {"file selection", [] { return new FileBox; }},
        {"waiting for a call",
         [] {
             auto* dial = new WaitDial;
             dial->setText(QStringLiteral("送信側からのダイヤルを待っています"));
             return dial;
         }},
        {"dialling a number",
         [] {
             auto* dial = new WaitDial;
             dial->setText(QStringLiteral("受信側へダイヤルしています(06-9876-5432)"));
             return dial;
         }},
        {"dialling a network address",
         [] {
             auto* dial = new WaitDial;
             dial->setText(QStringLiteral("受信側へダイヤルしています(192.168.100.200:65535)"));
             return dial;
         }},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QWidget> window(c.open());
        window->show();
        EXPECT_EQ(Joined(Misfits(window.get())), "") << c.what;
    }
    QFile::remove(path("DIAL.DAT"));
    DialSelect notice;
    notice.show();
    EXPECT_EQ(Joined(Misfits(&notice)), "") << "dial selection without a dial list";
}

}  // namespace
}  // namespace wp::ui::test
