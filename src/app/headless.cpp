#include "app/headless.h"

#include "app/progress_line.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "core/app_init.h"
#include "core/cp932.h"
#include "core/message.h"
#include "core/send_list.h"
#include "core/settings.h"
#include "line/line_ui.h"
#include "line/modem_control.h"
#include "transfer/call_progress.h"
#include "transfer/conversation.h"
#include "transfer/jobs.h"

namespace wp {

namespace {

// The limit of the conversation's waits for a line: the line layer's own limit for a reply.
constexpr qint64 kHeadlessLineWaitMs = 60'000;

volatile std::sig_atomic_t stopRequested = 0;
void OnStopSignal(int) {
    stopRequested = 1;
}

ProgressLine* progressLine = nullptr;

void Print(const QString& text) {
    if (progressLine) progressLine->clear();
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

// Shows the message lines of the communication window and the call progress as text.
class StderrLineUi : public LineUi {
  public:
    void messagesChanged(const QByteArray&, const QByteArray& appended) override {
        QString text = ForTerminal(FromCp932(appended));
        if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
        Print(text);
    }
    void showWaitDial(const QString& caption, const QString& text) override {
        Print(ForTerminal(QStringLiteral("[%1] %2").arg(caption, text)));
    }
    void transferProgress() override {
        if (progressLine) progressLine->update(CurrentProgress());
    }
};

int ExitCodeOf(JobOutcome outcome) {
    switch (outcome) {
        case JobOutcome::Complete:
            return kExitComplete;
        case JobOutcome::Interrupted:
            return kExitInterrupted;
        case JobOutcome::NotConnected:
            break;
    }
    return kExitNotConnected;
}

// Builds the send list with the add button's rules; a file that cannot be added stops the
// job before anything is dialled, so nothing is sent short of what was asked.
bool BuildSendList(const QStringList& files, SendList* list) {
    const QString crlf = QString::fromLatin1(CRLF);
    for (const QString& file : files) {
        QString why;
        switch (list->AddSendFile(file, &why)) {
            case SendList::AddResult::Added:
                if (!list->entries().back().lacking.isEmpty())
                    ShowMessage(SendList::ReplacedNameNotice(list->entries().back()));
                break;
            case SendList::AddResult::Duplicate:
                break;
            case SendList::AddResult::NotFound:
            case SendList::AddResult::NotAFile:
            case SendList::AddResult::Unreadable:
            case SendList::AddResult::TooLarge:
                ShowMessage(QStringLiteral("ファイルが見つかりません") + crlf + file + crlf +
                            QStringLiteral("理由: ") + why);
                return false;
            case SendList::AddResult::NotRepresentable:
                ShowMessage(QStringLiteral("ファイル名に送れない文字があります") + crlf + file +
                            crlf + QStringLiteral("理由: ") + why);
                return false;
        }
    }
    return true;
}

// --receive-dir: the directory is made when missing and must take files.
bool UseReceiveDir(const QString& dir) {
    if (dir.isEmpty()) return true;
    const QString path = QFileInfo(dir).absoluteFilePath() + QLatin1Char('/');
    QString why;
    if (!QDir().mkpath(path))
        why = QStringLiteral("作れません");
    else if (!QFileInfo(path).isDir())
        why = QStringLiteral("ディレクトリではありません");
    else if (!QFileInfo(path).isWritable())
        why = QStringLiteral("書き込めません");
    if (!why.isEmpty()) {
        ShowMessage(QStringLiteral("受信ディレクトリが使えません") + QString::fromLatin1(CRLF) +
                    path + QString::fromLatin1(CRLF) + QStringLiteral("理由: ") + why);
        return false;
    }
    SetReceiveDirOverride(path);
    return true;
}

}  // namespace

int RunHeadless(const CommandLine& cl) {
    ProgressLine progress(ProgressLine::ChooseMode(isatty(STDERR_FILENO), cl.progress));
    progressLine = &progress;
    ProgressClearingSink clearing(&progress, CurrentMessageSink());
    SetMessageSink(&clearing);
    StderrLineUi ui;
    SetLineUi(&ui);
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    // A stop does what the user's stop does in the window: a connected call is hung up (the
    // other side hears "OFFLINE/" and nothing after it), any other wait ends. It is applied
    // again on every tick, so a wait that begins after it (Connect clears abortFlag) ends too.
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, [] {
        if (stopRequested) StopCall();
    });
    stopWatch.start(100);

    int code = kExitUsage;
    if (cl.mode == CommandLine::Mode::Send) {
        SendList list;
        QByteArray number = Sjis(cl.number);
        const QString dialProblem = DialNumberProblem(number);
        if (!BuildSendList(cl.files, &list)) {
            code = kExitUsage;
        } else if (!dialProblem.isEmpty()) {
            // Said before anything is dialled: a number that cannot be dialled costs no call.
            ShowMessage(QStringLiteral("ダイヤルできません") + QString::fromLatin1(CRLF) +
                        QStringLiteral("理由: ") + dialProblem);
            code = kExitUsage;
        } else if (list.count() == 0) {
            ShowMessage(QStringLiteral("〔追加〕ボタンで送信ファイルを設定して下さい"));
        } else {
            SetDialNumberChooser([number] { return number; });
            if (ChooseDialNumber() == True) {
                ShowMessage(QStringLiteral("電話番号がありません"));
            } else {
                callMode = 1;
                // Nobody can press 切断 here: a peer that goes quiet between two lines ends the
                // call.
                ShowMessage(SendJob(list, kHeadlessLineWaitMs));
                callMode = 0;
                code = ExitCodeOf(LastJobOutcome());
            }
        }
    } else if (UseReceiveDir(cl.receiveDir)) {
        // Anyone who can reach the port can connect: a connection that never becomes a call of
        // this program ends, and the wait goes on for the caller it is meant for.
        for (;;) {
            callMode = 2;
            const QString closing = WaitJob(kHeadlessLineWaitMs);
            callMode = 0;
            if (!LastCallWasNoWirePostCall() || stopRequested) {
                ShowMessage(closing);
                break;
            }
            Print(
                QStringLiteral("WirePost からの呼び出しではありませんでした。次の着信を待ちます"));
        }
        code = ExitCodeOf(LastJobOutcome());
        // Where the files are: an installed program keeps them in a directory nobody chose.
        if (LastJobOutcome() != JobOutcome::NotConnected)
            Print(QStringLiteral("受信ファイルの保存先: ") + ReceiveDirPath());
    }
    if (stopRequested && code == kExitComplete) code = kExitInterrupted;
    Shutdown();
    SetLineUi(nullptr);
    SetMessageSink(clearing.next());
    progressLine = nullptr;
    return code;
}

}  // namespace wp
