#include "windowed_copy.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "core/cp932.h"
#include "core/dial_list.h"
#include "line/netmodem/net_modem.h"
#include "ui/comm_window.h"
#include "ui/dial_select.h"
#include "ui/gui_app.h"
#include "ui/main_window.h"
#include "ui/wait_dial.h"

namespace wp::guitest {

namespace {

constexpr int kWatchIntervalMs = 50;

void PrintLine(const QByteArray& line) {
    std::fwrite(line.constData(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

template <typename T>
T* Child(const QWidget* window, const char* name) {
    return window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

template <typename T>
T* TopLevel() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (T* found = qobject_cast<T*>(widget)) return found;
    }
    return nullptr;
}

QStringList Rows(const QListWidget* list) {
    QStringList rows;
    for (int i = 0; list && i < list->count(); ++i) rows << list->item(i)->text();
    return rows;
}

QString CommText() {
    const auto* box = Child<QPlainTextEdit>(TopLevel<ui::CommWindow>(), "txtMes");
    return box ? box->toPlainText() : QString();
}

struct Plan {
    bool sending = false;
    QString dir, portSpec, number, hangUpWhen;
    QStringList files;
};

bool ParsePlan(const QStringList& args, Plan* plan) {
    if (args.size() < 3) return false;
    plan->sending = args[0] == QLatin1String("send");
    plan->dir = args[1];
    plan->portSpec = args[2];
    if (plan->sending) {
        if (args.size() < 5) return false;
        plan->number = args[3];
        plan->files = args.mid(4);
        return true;
    }
    if (args.size() == 5 && args[3] == QLatin1String("--hang-up-when")) {
        plan->hangUpWhen = args[4];
        return true;
    }
    return args[0] == QLatin1String("receive") && args.size() == 3;
}

// Stands in for the user while a button's work runs: every modal window that comes up is
// answered from here, on a timer, inside the nested event processing of that work.
class User : public QObject {
  public:
    explicit User(const Plan& plan) : plan_(plan) {
        connect(&timer_, &QTimer::timeout, this, &User::Look);
        timer_.start(kWatchIntervalMs);
    }

    QJsonObject result;

    // The whole session, started once the event loop runs; ends the program with 終了.
    void Act() {
        ui::MainWindow* main = ui::MainWindow::instance();
        if (plan_.sending) {
            Send(main);
        } else {
            Child<QRadioButton>(main, "Option1_1")->click();
            Child<QPushButton>(main, "Command9")->click();  // returns when the call is over
        }
        result[QStringLiteral("comm")] = CommText();
        result[QStringLiteral("progress")] = progress_;
        result[QStringLiteral("titles")] = titles_;
        result[QStringLiteral("titleAfter")] = main->windowTitle();
        Child<QPushButton>(main, "Command1")->click();
    }

  private:
    void Send(ui::MainWindow* main) {
        QString error;
        const QList<QByteArray> entries = {
            BuildDialEntry(Sjis(u"誰も出ない"), "127.0.0.1:1"),
            BuildDialEntry(Sjis(u"受信側"), Sjis(plan_.number)),
        };
        if (!WriteDialList(entries, &error)) PrintLine("DIAL.DAT: " + error.toUtf8());
        Child<QRadioButton>(main, "Option1_0")->click();
        Drop(main, plan_.files);
        result[QStringLiteral("list")] =
            QJsonArray::fromStringList(Rows(Child<QListWidget>(main, "List1")));
        result[QStringLiteral("total")] = Child<QLabel>(main, "Label3")->text();
        Child<QPushButton>(main, "Command8")->click();  // returns when the call is over
    }

    // The files as the file manager drops them on the window.
    static void Drop(QWidget* window, const QStringList& files) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& file : files) urls << QUrl::fromLocalFile(file);
        mime.setUrls(urls);
        const QPoint at = window->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        if (!enter.isAccepted()) PrintLine("drag refused");
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &drop);
    }

    // What the communication window's progress bar and text and the main window's title
    // show, each change once.
    void WatchProgress() {
        const ui::CommWindow* comm = TopLevel<ui::CommWindow>();
        const auto* bar = Child<QProgressBar>(comm, "barProgress");
        const auto* text = Child<QLabel>(comm, "lblProgress");
        if (bar && text && bar->isVisible()) {
            const QJsonObject seen{{QStringLiteral("bar"), bar->value()},
                                   {QStringLiteral("text"), text->text()}};
            if (progress_.isEmpty() || progress_.last().toObject() != seen) progress_.append(seen);
        }
        const ui::MainWindow* main = ui::MainWindow::instance();
        if (main && (titles_.isEmpty() || titles_.last().toString() != main->windowTitle()))
            titles_.append(main->windowTitle());
    }

    void Look() {
        WatchProgress();
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) return Answer(box);
        if (auto* dial = qobject_cast<ui::DialSelect*>(modal)) return Choose(dial);
        // The session starts once the program stands ready as the user sees it: the start-up
        // work done (its first-run message answered) and the main window shown. Not from here:
        // this timer does not fire again while its own handler runs, and the session's
        // buttons run for the whole call.
        ui::MainWindow* main = ui::MainWindow::instance();
        if (!started_ && main && main->isVisible()) {
            started_ = true;
            QTimer::singleShot(0, this, &User::Act);
        }
        auto* waitDial = TopLevel<ui::WaitDial>();
        if (!announced_ && waitDial && waitDial->isVisible() &&
            waitDial->windowTitle() == QStringLiteral("受信待機")) {
            announced_ = true;
            PrintLine("waiting");
        }
        if (!plan_.hangUpWhen.isEmpty() && !hungUp_ && CommText().contains(plan_.hangUpWhen)) {
            auto* button = Child<QPushButton>(TopLevel<ui::CommWindow>(), "Command1");
            // Clicked from the event loop too: hanging up waits, and a box it shows on the
            // way must find this timer free to answer it.
            if (button && button->isEnabled()) {
                hungUp_ = true;
                QTimer::singleShot(0, button, &QPushButton::click);
            }
        }
    }

    void Answer(QMessageBox* box) {
        boxes_.append(QJsonObject{{QStringLiteral("title"), box->windowTitle()},
                                  {QStringLiteral("text"), box->text()}});
        result[QStringLiteral("boxes")] = boxes_;
        QAbstractButton* button = box->defaultButton();
        if (!button && !box->buttons().isEmpty()) button = box->buttons().first();
        if (button) button->click();
    }

    // Clicks the entry holding the receiver's number, then 決定.
    void Choose(ui::DialSelect* dial) {
        auto* list = Child<QListWidget>(dial, "List1");
        result[QStringLiteral("dial")] = QJsonArray::fromStringList(Rows(list));
        for (int i = 0; list && i < list->count(); ++i) {
            if (!list->item(i)->text().endsWith(plan_.number)) continue;
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(i)).center());
            Child<QPushButton>(dial, "Command1")->click();
            return;
        }
        Child<QPushButton>(dial, "Command2")->click();  // no such entry: 中止
    }

    Plan plan_;
    QTimer timer_;
    QJsonArray boxes_;
    QJsonArray progress_, titles_;
    bool started_ = false;
    bool announced_ = false;
    bool hungUp_ = false;
};

}  // namespace

int RunWindowedCopy(QApplication& app, const QStringList& args) {
    Plan plan;
    if (!ParsePlan(args, &plan)) {
        PrintLine(
            "usage: --copy receive DIR PORTSPEC [--hang-up-when TEXT] | "
            "--copy send DIR PORTSPEC NUMBER FILE...");
        return 64;
    }
    QFile ports(plan.dir + QStringLiteral("/PORTS.DAT"));
    if (!ports.open(QIODevice::WriteOnly) || ports.write(plan.portSpec.toUtf8() + '\n') < 0) {
        PrintLine("cannot write PORTS.DAT");
        return 65;
    }
    ports.close();

    // A port spec "net:HOST:0" lets the system choose; the test learns the port from here.
    SetNetModemListenReport(
        [](const QString& address) { PrintLine("listening " + address.toUtf8()); });
    User user(plan);
    const int code = RunWindowedProgram(app, plan.dir + QLatin1Char('/'));
    user.result[QStringLiteral("exit")] = code;
    PrintLine("result " + QJsonDocument(user.result).toJson(QJsonDocument::Compact));
    return code;
}

}  // namespace wp::guitest
