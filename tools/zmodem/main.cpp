// wirepost-zmodem: sends or receives files with ZMODEM on standard input/output (as sz and
// rz do) or on a serial device, with the same engine the program uses. The command line is in
// kUsage; --progress is also the benchmark's figure of the cost of a progress line.
//
// --no-flow-control says the line has no XON/XOFF flow control, so that with another copy of
// this engine the data can go with only ZDLE escaped. With another copy of this engine file data
// goes compressed unless either side says --no-compression; any other peer gets plain ZMODEM.
// Messages go to standard error; a peer's bytes (file names) never reach it as they came
// (offered_name.h). A received file whose name cannot be used is skipped, and the session goes
// on with the next one.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "fd_loop.h"
#include "offered_name.h"
#include "wirepost_build.h"
#include "zmodem/file_io.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"
#include "zmodem/source_reads.h"
#include "zmodem/transfer_progress.h"

using namespace wp::zmodem;

namespace {

constexpr int kExitUsage = 64;

const char kUsage[] =
    "usage: wirepost-zmodem send [--line DEVICE] [--no-flow-control] [--no-compression]\n"
    "                            [--progress] FILE...\n"
    "       wirepost-zmodem receive [--line DEVICE] [--no-flow-control] [--no-compression]\n"
    "                               [--progress] DIR\n"
    "       wirepost-zmodem -h | --help | -v | --version\n"
    "  send FILE...       send the files in turn; one that cannot be read is reported and\n"
    "                     skipped\n"
    "  receive DIR        store the files received in DIR, which must exist\n"
    "  --line DEVICE      use the serial device DEVICE instead of standard input and output\n"
    "  --no-flow-control  the line has no XON/XOFF flow control (escape only ZDLE)\n"
    "  --no-compression   never compress file data (with another copy of this program it is\n"
    "                     compressed otherwise; other ZMODEM programs never see it)\n"
    "  --progress         a progress line on standard error\n"
    "  -h, --help         show this text and exit\n"
    "  -v, --version      show the version and exit\n"
    "exit status: 0 done, 1 the transfer failed or a file was not sent, 64 wrong arguments\n";

// Wrong arguments: what is wrong, in one line, and where to read more.
int WrongArguments(const QString& why) {
    std::fprintf(stderr, "wirepost-zmodem: %s\n", qPrintable(why));
    std::fputs("詳しくは --help\n", stderr);
    return kExitUsage;
}

// -h/--help and -v/--version stand before the mode or among the options.
bool IsHelp(const QString& arg) {
    return arg == u"--help" || arg == u"-h";
}
bool IsVersion(const QString& arg) {
    return arg == u"--version" || arg == u"-v";
}
// The text of one of them, on standard output.
int Inform(const QString& arg) {
    std::fputs(IsHelp(arg) ? kUsage : "wirepost-zmodem " WIREPOST_VERSION "\n", stdout);
    return 0;
}

// An option of the modes: before the mode, it is in the wrong place rather than unknown.
bool IsOption(const QString& arg) {
    for (const char* option : {"--line", "--no-flow-control", "--no-compression", "--progress"})
        if (arg == QLatin1String(option)) return true;
    return false;
}

void Say(const QString& text) {
    std::fprintf(stderr, "%s\n", qPrintable(PrintableText(text)));
}

// --progress: the meter fed on every pass, as the serial component feeds it, and a line on
// standard error that rewrites itself a few times a second.
template <typename EngineType>
std::function<void(qint64)> ProgressOf(const EngineType& engine, ProgressMeter* meter) {
    meter->begin(MonotonicMs());
    auto nextLine = std::make_shared<qint64>(0);
    return [&engine, meter, nextLine](qint64 now) {
        meter->update(engine.bytesDone(), engine.fileSize(), now);
        if (now < *nextLine) return;
        *nextLine = now + 250;
        const TransferFigures f = meter->figures(now);
        std::fprintf(stderr, "\r%d%% %lld/%lld bytes %lld B/s %lld s\x1b[K", f.percent(),
                     static_cast<long long>(f.bytes), static_cast<long long>(f.size),
                     static_cast<long long>(f.bytesPerSecond),
                     static_cast<long long>(f.secondsLeft));
        std::fflush(stderr);
    };
}

SourceQueue FilesToSend(const QStringList& paths) {
    auto next = std::make_shared<qsizetype>(0);
    return [paths, next]() -> std::unique_ptr<Source> {
        while (*next < paths.size()) {
            QString error;
            auto source = OpenFileSource(paths[(*next)++], &error);
            if (source) return source;
            Say(error);
        }
        return nullptr;
    };
}

// The longest name the file system of `dir` takes, in bytes.
qsizetype LongestNameIn(const QString& dir) {
    const long longest = ::pathconf(QFile::encodeName(dir).constData(), _PC_NAME_MAX);
    return longest > 0 ? qsizetype(longest) : kLongestName;
}

// Files go into `dir` under the last component of the name the sender gave, its bytes as they
// came. A name that cannot be used, or one whose every numbered variant is taken, is judged
// when the file header arrives: that file is skipped (ZSKIP) before any of it moves.
SinkFactory FilesToStore(const QString& dir, const std::shared_ptr<int>& skipped) {
    return [dir, skipped, longest = LongestNameIn(dir)](const FileOffer& offer,
                                                        QString* error) -> std::unique_ptr<Sink> {
        const NameCheck check = CheckOfferedName(offer.name, longest);
        QString refusal = check.refusal;
        if (check.ok() && !FreeStoredName(dir, check.name))
            refusal = QStringLiteral("every name for it is taken");
        if (!refusal.isEmpty()) {
            ++*skipped;
            Say(QStringLiteral("skipped %1: %2").arg(PrintableBytes(offer.name), refusal));
            return nullptr;
        }
        auto sink = OpenFileSinkRaw(dir, check.name, offer, error);
        if (sink) Say(QStringLiteral("receiving %1").arg(PrintableBytes(check.name)));
        return sink;
    };
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) return WrongArguments(QStringLiteral("send or receive is missing"));
    if (IsHelp(args.first()) || IsVersion(args.first())) return Inform(args.first());
    const QString mode = args.takeFirst();
    if (mode != u"send" && mode != u"receive") {
        if (IsOption(mode))
            return WrongArguments(QStringLiteral("send or receive comes before %1").arg(mode));
        return WrongArguments((mode.startsWith(u'-') ? QStringLiteral("unknown option %1")
                                                     : QStringLiteral("unknown mode %1"))
                                  .arg(mode));
    }
    QString device;
    bool noFlowControl = false;
    bool compression = true;
    bool showProgress = false;
    ProgressMeter meter;
    while (!args.isEmpty() &&
           (args.first().startsWith(u"--") || IsHelp(args.first()) || IsVersion(args.first()))) {
        const QString option = args.takeFirst();
        if (IsHelp(option) || IsVersion(option)) return Inform(option);
        if (option == u"--line") {
            if (args.isEmpty()) return WrongArguments(QStringLiteral("--line needs a device"));
            device = args.takeFirst();
        } else if (option == u"--no-flow-control") {
            noFlowControl = true;
        } else if (option == u"--no-compression") {
            compression = false;
        } else if (option == u"--progress") {
            showProgress = true;
        } else {
            return WrongArguments(QStringLiteral("unknown option %1").arg(option));
        }
    }
    if (mode == u"send" && args.isEmpty()) return WrongArguments(QStringLiteral("no file to send"));
    if (mode == u"receive" && (args.size() != 1 || !QFileInfo(args[0]).isDir()))
        return WrongArguments(QStringLiteral("receive needs one existing directory"));
    LineFds fds;
    if (!device.isEmpty()) {
        fds.in = fds.out = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY);
        if (fds.in < 0) {
            Say(QStringLiteral("cannot open %1").arg(device));
            return 1;
        }
    }
    RawMode raw(fds.in);
    int status;
    if (mode == u"send") {
        // The file's threads (a long CRC, packing ahead) wake the loop when they have something;
        // the wake outlives the sender and its threads.
        const LoopWake wake;
        Sender sender(FilesToSend(args), SenderOptions{noFlowControl, false, compression},
                      FileReads(wake.notifier()));
        status = RunEngine(sender, fds, true, nullptr,
                           showProgress ? ProgressOf(sender, &meter) : nullptr, &wake);
        if (status != 0) {
            Say(QStringLiteral("send failed: %1").arg(sender.errorText()));
        } else if (sender.filesSent() < args.size()) {
            // A file that could not be read, or that the receiver refused, was not sent: a
            // script that goes on only after a complete send must not take this for one.
            Say(QStringLiteral("sent %1 of %2 file(s)").arg(sender.filesSent()).arg(args.size()));
            return 1;
        } else {
            Say(QStringLiteral("sent %1 file(s)").arg(sender.filesSent()));
        }
    } else {
        QString error;
        if (!PrepareReceiveDirectory(args[0], &error)) {
            Say(error);
            return 1;
        }
        auto skipped = std::make_shared<int>(0);
        Receiver receiver(FilesToStore(args[0], skipped),
                          ReceiverOptions{noFlowControl, false, compression});
        const auto progress = showProgress ? ProgressOf(receiver, &meter) : nullptr;
        int reportedFile = -1;
        const auto onPass = [&](qint64 now) {
            // A file that continues an earlier call's partial says so once, from where.
            if (receiver.resumedFrom() >= 0 && reportedFile != receiver.filesReceived()) {
                reportedFile = receiver.filesReceived();
                Say(QStringLiteral("continuing from byte %1").arg(receiver.resumedFrom()));
                meter.continueFrom(receiver.bytesDone(), now);
            }
            if (progress) progress(now);
        };
        status = RunEngine(receiver, fds, false, nullptr, onPass);
        if (*skipped > 0) Say(QStringLiteral("skipped %1 file(s)").arg(*skipped));
        Say(status == 0 ? QStringLiteral("received %1 file(s)").arg(receiver.filesReceived())
                        : QStringLiteral("receive failed: %1").arg(receiver.errorText()));
    }
    return status == 0 ? 0 : 1;
}
