// wirepost-screenshots DIR: shows every window of the program in a realistic state (a send
// list with entries, a dial list with names, a call in progress) and saves each as a PNG in
// DIR, so a person can check the layouts and that every Japanese text is legible.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QMargins>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <functional>

#include "core/globals.h"
#include "core/message.h"
#include "scenes.h"
#include "ui/comm_set.h"
#include "ui/comm_window.h"
#include "ui/dial_select.h"
#include "ui/dial_set.h"
#include "ui/file_box.h"
#include "ui/gui_app.h"
#include "ui/gui_line_ui.h"
#include "ui/gui_message_sink.h"
#include "ui/help.h"
#include "ui/help_viewer.h"
#include "ui/main_window.h"
#include "ui/wait_dial.h"

namespace {

QString outDir;
int failures = 0;
// Under a window manager (the script runs one) each shot is taken from the screen and shows
// the title bar and the frame; without one, only the window's own area.
bool framed = false;
QWidget* mainWindow = nullptr;  // stays up behind the others, as in the program
QMargins knownFrame;            // the frame the window manager drew around a probe window

// Lets the window system map and paint what was shown.
void Settle(int ms = 150) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Processes events until `done` holds or `limitMs` has passed; whether it held.
bool WaitUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The window manager starts beside this program, and a window mapped before it was up never
// learns of its frame: a small window is shown afresh until one gets a frame.
bool WindowManagerIsUp() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        QWidget probe;
        probe.setWindowTitle(QStringLiteral("probe"));
        probe.resize(40, 40);
        probe.show();
        if (WaitUntil([&probe] { return probe.frameGeometry() != probe.geometry(); }, 500)) {
            const QRect inner = probe.geometry();
            const QRect outer = probe.frameGeometry();
            knownFrame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                                  outer.right() - inner.right(), outer.bottom() - inner.bottom());
            return true;
        }
    }
    return false;
}

QPixmap Shot(QWidget* window) {
    if (!framed) return window->grab();
    // The frame arrives from the window manager after the window is mapped. Now and then a
    // window never hears of it; the window manager draws the same frame around every window,
    // so the probe's frame stands in for it then.
    const bool told =
        WaitUntil([window] { return window->frameGeometry() != window->geometry(); }, 2000);
    Settle();  // the frame drawn, the window raised above the others
    const QRect frame =
        told ? window->frameGeometry() : window->geometry().marginsAdded(knownFrame);
    return window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
}

void Save(QWidget* window, const QString& name) {
    window->show();
    window->raise();
    window->activateWindow();
    WaitUntil([window] { return window->windowHandle() && window->windowHandle()->isExposed(); },
              5000);
    Settle();
    const QString path = outDir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (Shot(window).save(path)) {
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++failures;
    }
    // Out of the way of the next shot, which is taken from the screen.
    if (window != mainWindow) window->hide();
}

void SelectRow(QWidget* dialog, int row) {
    if (auto* list = dialog->findChild<QListWidget*>(QStringLiteral("List1"))) {
        list->setCurrentRow(row);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: wirepost-screenshots DIR\n");
        return 2;
    }
    outDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    framed = !qEnvironmentVariableIsEmpty("WIREPOST_SCREENSHOT_FRAMES");
    if (framed && !WindowManagerIsUp()) {
        std::fprintf(stderr, "no window manager frames the windows: shots without frames\n");
        framed = false;
    }
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    QTemporaryDir programDir;
    QTemporaryDir filesDir(QDir::tempPath() + QStringLiteral("/送信データ-XXXXXX"));
    screenshots::WriteSampleDialList(programDir.path());
    const QStringList files = screenshots::CreateSampleFiles(filesDir.path());

    wp::ui::InstallGuiServices();
    std::unique_ptr<wp::ui::MainWindow> main;
    {
        wp::RecordingMessageSink quiet;  // the first start's notice needs no answer here
        main = std::make_unique<wp::ui::MainWindow>(programDir.path() + QLatin1Char('/'));
    }
    main->setEndProgramOnClose(false);
    mainWindow = main.get();
    main->findChild<QRadioButton*>(QStringLiteral("Option1_0"))->click();
    for (const QString& file : files) main->AddSendFile(file);
    Save(main.get(), QStringLiteral("main"));

    wp::ui::GuiLineUi lineUi(main.get());
    lineUi.showComm();
    lineUi.messagesChanged(screenshots::SampleMessages(), screenshots::SampleMessages());
    lineUi.setIndicator(QStringLiteral("***"), true);
    lineUi.setElapsedText(QStringLiteral("(経過時間 00:01:25)"));
    lineUi.setDisconnectEnabled(true);
    Save(lineUi.comm(), QStringLiteral("comm"));
    // The same window in the middle of the third file: the bar and the status text in the
    // bottom strip, at its designed width and widened.
    lineUi.comm()->showProgress(screenshots::SampleProgress());
    Save(lineUi.comm(), QStringLiteral("comm_transfer"));
    const QSize designed = lineUi.comm()->size();
    lineUi.comm()->resize(designed.width() * 2, designed.height());
    Save(lineUi.comm(), QStringLiteral("comm_transfer_wide"));
    lineUi.comm()->resize(designed);

    lineUi.showWaitDial(QStringLiteral("送信呼出"),
                        QStringLiteral("受信側へダイヤルしています(03-1234-5678)"));
    Save(lineUi.waitDial(), QStringLiteral("waitdial"));
    lineUi.unloadWaitDial();

    wp::ui::FileBox fileBox(main.get());
    fileBox.setRequest(QStringLiteral("F"));
    fileBox.setStartDir(filesDir.path());
    Save(&fileBox, QStringLiteral("filebox"));

    wp::ui::CommSet commSet(main.get());
    Save(&commSet, QStringLiteral("commset"));

    wp::ui::DialSet dialSet(main.get());
    SelectRow(&dialSet, 1);
    dialSet.UpdateDialButtons();
    Save(&dialSet, QStringLiteral("dialset"));

    wp::ui::DialSelect dialSelect(main.get());
    SelectRow(&dialSelect, 0);
    Save(&dialSelect, QStringLiteral("dialselect"));
    QFile::remove(programDir.path() + QStringLiteral("/DIAL.DAT"));
    wp::ui::DialSelect dialNotice(main.get());
    Save(&dialNotice, QStringLiteral("dialselect_empty"));

    wp::ui::HelpViewer* help = wp::ui::HelpViewer::instance();
    help->showTopic(wp::ui::ResolveHelpFile(), wp::ui::kTopicMain);
    Save(help, QStringLiteral("help"));

    wp::MessageRequest about;
    about.text = wp::ui::AboutText();
    about.title = QStringLiteral("Information");
    const auto aboutBox = wp::ui::CreateMessageBox(about, main.get());
    Save(aboutBox.get(), QStringLiteral("about"));

    wp::MessageRequest question;
    question.text = QStringLiteral("回線接続中ですが終了しますか");
    question.icon = wp::MsgIcon::None;
    question.buttons = wp::MsgButtons::YesNo;
    question.defaultAnswer = wp::MsgAnswer::No;
    const auto questionBox = wp::ui::CreateMessageBox(question, main.get());
    Save(questionBox.get(), QStringLiteral("message_question"));

    delete help;
    return failures == 0 ? 0 : 1;
}
