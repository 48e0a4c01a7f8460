// wirepost-screenshots DIR: starts the windowed program as a user does (the same start-up,
// the same captions), walks it through its windows as a user would (a send list with
// megabyte files, the dial list, the settings, a transfer half-way) and saves each window as
// a PNG in DIR, so a person can check the layouts and that every Japanese text is legible.
// Under a window manager each shot shows the caption in the title bar, and the caption the
// window manager was given is checked to be the window's own.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QMargins>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <functional>

#include "core/cp932.h"
#include "core/globals.h"
#include "line/line_ui.h"
#include "scenes.h"
#include "ui/comm_window.h"
#include "ui/dial_select.h"
#include "ui/gui_app.h"
#include "ui/gui_line_ui.h"
#include "ui/help_viewer.h"
#include "ui/main_window.h"
#include "ui/wait_dial.h"

namespace {

QString outDir;
int failures = 0;
// Under a window manager (the script runs one) each shot is taken from the screen and shows
// the title bar and the frame; without one, only the window's own area.
bool framed = false;
QMargins knownFrame;  // the frame the window manager drew around a probe window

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

// The caption the window manager shows: the window's _NET_WM_NAME, or empty when it cannot
// be read.
QString CaptionOnScreen(const QWidget* window) {
    QProcess xprop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    xprop.setProcessEnvironment(env);
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                          QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(5000)) return QString();
    // _NET_WM_NAME(UTF8_STRING) = "通信メッセージ"
    const QString line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const qsizetype open = line.indexOf(QLatin1Char('"'));
    if (open < 0 || !line.endsWith(QLatin1Char('"'))) return QString();
    return line.mid(open + 1, line.size() - open - 2);
}

void CheckCaption(const QWidget* window, const QString& name) {
    const QString shown = CaptionOnScreen(window);
    if (shown.isEmpty() || shown == window->windowTitle()) return;
    std::fprintf(stderr, "%s: the window manager shows \"%s\" for the caption \"%s\"\n",
                 qPrintable(name), shown.toUtf8().constData(),
                 window->windowTitle().toUtf8().constData());
    ++failures;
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
    if (framed) CheckCaption(window, name);
}

template <typename T>
T* Child(const QWidget* window, const char* name) {
    T* found = window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    if (!found) {
        std::fprintf(stderr, "no %s in %s\n", name,
                     window ? qPrintable(window->objectName()) : "(no window)");
        ++failures;
    }
    return found;
}

void Click(const QWidget* window, const char* name) {
    if (auto* button = Child<QAbstractButton>(window, name)) button->click();
}

// Stands in for the user. The program's buttons open their dialogs modally, so each scene
// says what the next modal window is to be called and how it is left; the modal window is
// then photographed from this object's timer, inside the dialog's own event processing.
class User : public QObject {
  public:
    User(QString programDir, QString filesDir, QStringList files)
        : programDir_(std::move(programDir)),
          filesDir_(std::move(filesDir)),
          files_(std::move(files)) {
        // A fresh program directory greets its first start with a notice.
        expect(QStringLiteral("message_first_start"));
        connect(&timer_, &QTimer::timeout, this, &User::Look);
        timer_.start(50);
    }

  private:
    struct Modal {
        QString name;
        std::function<void(QWidget*)> prepare, leave;
    };

    // The next modal window; a message box is left by its default button unless told.
    void expect(const QString& name, std::function<void(QWidget*)> prepare = {},
                std::function<void(QWidget*)> leave = {}) {
        next_ = Modal{name, std::move(prepare), std::move(leave)};
    }

    void Look() {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (!next_) {
                std::fprintf(stderr, "an unexpected window: %s \"%s\"\n",
                             modal->metaObject()->className(),
                             modal->windowTitle().toUtf8().constData());
                ++failures;
            }
            const Modal scene = next_.value_or(Modal{QStringLiteral("unexpected"), {}, {}});
            next_.reset();
            if (scene.prepare) scene.prepare(modal);
            Save(modal, scene.name);
            if (scene.leave) {
                scene.leave(modal);
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                QAbstractButton* button = box->defaultButton();
                if (!button && !box->buttons().isEmpty()) button = box->buttons().first();
                if (button) button->click();
            } else {
                modal->close();
            }
            return;
        }
        wp::ui::MainWindow* main = wp::ui::MainWindow::instance();
        if (!started_ && main && main->isVisible()) {
            started_ = true;
            // Not from here: this timer does not fire while its own handler runs, and the
            // scenes wait inside modal dialogs for it.
            QTimer::singleShot(0, this, &User::Act);
        }
    }

    void Act() {
        wp::ui::MainWindow* main = wp::ui::MainWindow::instance();
        auto* lineUi = dynamic_cast<wp::ui::GuiLineUi*>(&wp::Ui());
        if (!lineUi) {
            std::fprintf(stderr, "the windowed program installed no windows for the line\n");
            ++failures;
            QCoreApplication::exit(1);
            return;
        }
        Click(main, "Option1_0");
        for (const QString& file : files_) main->AddSendFile(file);
        Save(main, QStringLiteral("main"));

        // The communication window as a wait for a call begins (the address it takes calls
        // on), during a call, then half-way through the last file.
        lineUi->showComm();
        const QByteArray messages = screenshots::SampleMessages();
        const QByteArray waiting = messages.left(messages.indexOf("\r\n") + 2);
        lineUi->messagesChanged(waiting, waiting);
        Save(lineUi->comm(), QStringLiteral("comm_waiting"));
        lineUi->messagesChanged(messages, QByteArray());
        lineUi->setIndicator(QStringLiteral("XFR"), true);
        lineUi->setElapsedText(QStringLiteral("(経過時間 00:10:25)"));
        lineUi->setDisconnectEnabled(true);
        Save(lineUi->comm(), QStringLiteral("comm"));
        const wp::CallFigures call = screenshots::SampleProgress();
        lineUi->showProgress(call);
        Save(lineUi->comm(), QStringLiteral("comm_transfer"));
        Save(main, QStringLiteral("main_transfer"));  // the call's share in its caption
        const QSize designed = lineUi->comm()->size();
        lineUi->comm()->resize(designed.width() * 2, designed.height());
        Save(lineUi->comm(), QStringLiteral("comm_transfer_wide"));
        lineUi->comm()->resize(lineUi->comm()->minimumSize());
        Save(lineUi->comm(), QStringLiteral("comm_transfer_smallest"));
        lineUi->comm()->resize(designed);
        wp::CallFigures over = call;
        over.active = false;
        lineUi->showProgress(over);  // the main window's own caption again
        lineUi->setDisconnectEnabled(false);
        lineUi->comm()->hide();

        lineUi->showWaitDial(QStringLiteral("送信呼出"),
                             QStringLiteral("受信側へダイヤルしています(03-1234-5678)"));
        Save(lineUi->waitDial(), QStringLiteral("waitdial"));
        lineUi->showWaitDial(QStringLiteral("送信呼出"),
                             QStringLiteral("受信側へダイヤルしています(192.168.100.200:65535)"));
        Save(lineUi->waitDial(), QStringLiteral("waitdial_address"));
        lineUi->unloadWaitDial();

        // The dialogs, each opened by its button.
        wp::fileDir = wp::ToCp932(filesDir_).value_or(QByteArray());
        expect(QStringLiteral("filebox"), {}, [](QWidget* box) { Click(box, "Command1"); });
        Click(main, "Command5");
        expect(QStringLiteral("commset"), {}, [](QWidget* dialog) { Click(dialog, "cmdCan"); });
        Click(main, "Command3");
        expect(
            QStringLiteral("dialset"),
            [](QWidget* dialog) { Child<QListWidget>(dialog, "List1")->setCurrentRow(1); },
            [](QWidget* dialog) { Click(dialog, "Command2"); });
        Click(main, "Command2");
        expect(
            QStringLiteral("dialselect"),
            [](QWidget* dialog) { Child<QListWidget>(dialog, "List1")->setCurrentRow(0); },
            [](QWidget* dialog) { Click(dialog, "Command2"); });
        Click(main, "Command8");
        QFile::remove(programDir_ + QStringLiteral("/DIAL.DAT"));
        expect(QStringLiteral("dialselect_empty"), {},
               [](QWidget* dialog) { Click(dialog, "Command2"); });
        Click(main, "Command8");

        Click(main, "Command4");
        wp::ui::HelpViewer* help = wp::ui::HelpViewer::instance();
        Save(help, QStringLiteral("help"));
        help->hide();

        // The logo opens the about box.
        expect(QStringLiteral("about"));
        if (auto* logo = Child<QWidget>(main, "Image1")) {
            const QPointF at = QRectF(logo->rect()).center();
            QMouseEvent press(QEvent::MouseButtonPress, at, logo->mapToGlobal(at), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QMouseEvent release(QEvent::MouseButtonRelease, at, logo->mapToGlobal(at),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(logo, &press);
            QApplication::sendEvent(logo, &release);
        }

        // 終了 while the line is connected asks first; No keeps the program.
        wp::connected = 1;
        expect(QStringLiteral("message_question"));
        Click(main, "Command1");
        wp::connected = 0;
        timer_.stop();
        Click(main, "Command1");  // ends the program
    }

    QString programDir_, filesDir_;
    QStringList files_;
    QTimer timer_;
    std::optional<Modal> next_;
    bool started_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wirepost"));  // as the program does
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
    User user(programDir.path(), filesDir.path(), screenshots::CreateSampleFiles(filesDir.path()));
    const int code = wp::RunWindowedProgram(app, programDir.path() + QLatin1Char('/'));
    delete wp::ui::HelpViewer::instance();
    if (code != 0) std::fprintf(stderr, "the program ended with %d\n", code);
    return failures == 0 && code == 0 ? 0 : 1;
}
