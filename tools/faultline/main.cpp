// wirepost-faultline: a TCP relay between two network modems that damages the line, for tests.
//
// A modem dials the listening address; each call is relayed to --connect with the faults
// described in fault_relay.h. The faults of each direction of each connection follow from
// --seed, so runs repeat. The options are in kUsage.
#include <QCoreApplication>
#include <QMap>
#include <cstdio>
#include <utility>

#include "fault_relay.h"
#include "wirepost_build.h"

namespace {

// Wrong arguments end the relay as a failure to listen does.
constexpr int kExitFailed = 1;

// Kept in step by hand with kValueOptions and main(): an option has to be listed there to be
// accepted, and the defaults of 1 for --seed and --occurrence are the fallbacks main() passes to
// number().
const char kUsage[] =
    "usage: wirepost-faultline --listen [HOST:]PORT --connect HOST:PORT [--flip RATE]\n"
    "                          [--drop RATE] [--delay-ms N] [--cut-after N]\n"
    "                          [--cut-before TEXT [--occurrence N]] [--hold-after N]\n"
    "                          [--spare N] [--seed S] [--report] [--record FILE]\n"
    "       wirepost-faultline -h | --help | -v | --version\n"
    "  --listen [HOST:]PORT\n"
    "                     take calls on HOST:PORT (HOST 127.0.0.1 unless given, PORT 0 lets\n"
    "                     the system choose); the first line of output names the address\n"
    "  --connect HOST:PORT\n"
    "                     relay each call to HOST:PORT\n"
    "  --flip RATE        invert one random bit of a byte with probability RATE (0..1)\n"
    "  --drop RATE        leave a byte out with probability RATE (0..1)\n"
    "  --delay-ms N       hold every byte back for N milliseconds\n"
    "  --cut-after N      cut the connection after N bytes (both directions together)\n"
    "  --cut-before TEXT  cut the connection before TEXT passes (in either direction)\n"
    "  --occurrence N     with --cut-before: cut before the N-th TEXT of a direction\n"
    "                     (default 1)\n"
    "  --hold-after N     pass nothing more after N bytes; print \"holding N\"\n"
    "  --spare N          pass the first N bytes of each direction undamaged\n"
    "  --seed S           the seed of the faults (default 1): each direction of each\n"
    "                     connection takes faults of its own from it, so runs repeat\n"
    "  --report           print \"ended N\" with the bytes of each ended connection\n"
    "  --record FILE      append every byte passed on, both directions, to FILE\n"
    "  -h, --help         show this text and exit\n"
    "  -v, --version      show the version and exit\n"
    "exit status: 1 wrong arguments or listening failed; otherwise the relay runs until a\n"
    "             signal ends it\n";

// The options that take a value, and what the value is.
const std::pair<const char*, const char*> kValueOptions[] = {
    {"--listen", "[HOST:]PORT"},
    {"--connect", "HOST:PORT"},
    {"--flip", "RATE"},
    {"--drop", "RATE"},
    {"--delay-ms", "N"},
    {"--cut-after", "N"},
    {"--cut-before", "TEXT"},
    {"--occurrence", "N"},
    {"--hold-after", "N"},
    {"--spare", "N"},
    {"--seed", "S"},
    {"--record", "FILE"},
};

// Returns the exit status so that main() can report and leave in one statement.
int Fail(const QString& text) {
    fprintf(stderr, "wirepost-faultline: %s\n", qPrintable(text));
    return kExitFailed;
}

// Wrong arguments: what is wrong, in one line, and where to read more.
int WrongArguments(const QString& text) {
    // The result is dropped because this function returns the same status after its second line.
    Fail(text);
    fputs("詳しくは --help\n", stderr);
    return kExitFailed;
}

}  // namespace

// Collects the options as text first and converts them afterwards, so their order does not matter.
// The relay starts only when every value has been accepted, and the address is printed only once
// it is listening.
int main(int argc, char** argv) {
    // Has to exist before arguments() is read and before the relay's sockets and timers need an
    // event loop.
    QCoreApplication app(argc, argv);
    // Each option with its value (--report with none), by name without the dashes; the last
    // one given counts.
    QMap<QString, QString> options;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Acts as soon as it is met: later arguments are not looked at, but a wrong one before it
        // has already ended the program.
        if (arg == u"-h" || arg == u"--help") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (arg == u"-v" || arg == u"--version") {
            fputs("wirepost-faultline " WIREPOST_VERSION "\n", stdout);
            return 0;
        }
        if (arg == u"--report") {
            // Only the key's presence counts; it is read back with contains().
            options[QStringLiteral("report")] = QString();
            continue;
        }
        // Does two jobs: null means the option is unknown, otherwise it is the wording for the
        // "needs" message. Names must match whole, so --flip=0.1 is unknown.
        const char* value = nullptr;
        for (const auto& [name, what] : kValueOptions)
            if (arg == QLatin1String(name)) value = what;
        if (!value)
            return WrongArguments((arg.startsWith(u'-') ? QStringLiteral("unknown option %1")
                                                        : QStringLiteral("unexpected argument %1"))
                                      .arg(arg));
        // An empty value is refused like a missing one. A value that starts with a dash is still
        // taken: --seed --report makes "--report" the seed, which number() then rejects.
        if (i + 1 >= args.size() || args[i + 1].isEmpty())
            return WrongArguments(QStringLiteral("%1 needs %2").arg(arg, QLatin1String(value)));
        // The key loses its dashes, so --delay-ms is stored as "delay-ms", the form number() looks
        // up. The increment steps over the value, which would otherwise be read as an argument.
        options[arg.mid(2)] = args[++i];
    }
    QString listenText = options.value(QStringLiteral("listen"));
    if (!listenText.contains(u':')) listenText.prepend(QStringLiteral("127.0.0.1:"));
    const auto listen = wp::ParseHostPort(listenText, true);
    const auto target = wp::ParseHostPort(options.value(QStringLiteral("connect")));
    if (!listen || !target)
        return WrongArguments(
            QStringLiteral("--listen [HOST:]PORT and --connect HOST:PORT are required"));

    wp::FaultSettings faults;
    bool ok = true;
    // A missing option yields the fallback. A bad or negative value only clears ok, so all the
    // numbers are read before the single check below. Counts pass through double too: 1e6 is
    // accepted as a million, and 2.9 becomes 2 in the cast.
    const auto number = [&](const char* name, auto fallback) {
        if (!options.contains(QLatin1String(name))) return static_cast<double>(fallback);
        bool good = false;
        const double value = options.value(QLatin1String(name)).toDouble(&good);
        if (!good || value < 0) ok = false;
        return value;
    };
    faults.flipRate = number("flip", 0);
    faults.dropRate = number("drop", 0);
    faults.delayMs = static_cast<int>(number("delay-ms", 0));
    faults.cutAfter = static_cast<qint64>(number("cut-after", 0));
    faults.spare = static_cast<qint64>(number("spare", 0));
    faults.holdAfter = static_cast<qint64>(number("hold-after", 0));
    faults.report = options.contains(QStringLiteral("report"));
    faults.seed = static_cast<quint64>(number("seed", 1));
    // The relay compares this with raw bytes on the line, so the text matches in its UTF-8 form.
    // Without the option it is empty, which turns this cut off.
    faults.cutBefore = options.value(QStringLiteral("cut-before")).toUtf8();
    faults.cutOccurrence = static_cast<int>(number("occurrence", 1));
    faults.recordPath = options.value(QStringLiteral("record"));
    // number() has already refused negatives, so only the upper bound of the rates is left to
    // check. An occurrence of 0 is refused because the relay raises its count before comparing, so
    // the first match is number 1.
    if (!ok || faults.flipRate > 1 || faults.dropRate > 1 || faults.cutOccurrence < 1)
        return WrongArguments(QStringLiteral("rates are 0..1, counts are 0 or more"));

    // Lives on main()'s stack and must outlast exec(), since it owns the listening server.
    wp::FaultRelay relay(*target, faults);
    QString error;
    if (!relay.listen(*listen, &error)) return Fail(error);
    wp::NetAddress shown = *listen;
    // Port 0 asks the system to choose, so the port shown is the one the server really got.
    shown.port = relay.port();
    printf("listening %s\n", qPrintable(wp::FormatHostPort(shown)));
    // Output to a pipe is buffered, and exec() keeps the program running: without the flush, a
    // script waiting for this line would not see it.
    fflush(stdout);
    return QCoreApplication::exec();
}
