// wirepost-modem: the network modem on a pseudo-terminal.
//
// PATH becomes a symbolic link to the pty's slave, so a serial program opens PATH as its
// modem port. Calls arrive on HOST:PORT (HOST 127.0.0.1 unless given; another interface, or
// 0.0.0.0, lets other machines call in). CONNECT reports --speed (default 115200);
// --paced SPEED reports SPEED and also holds both directions to it. Numbers are looked up in
// the phone book FILE (default NETBOOK.DAT in the program directory: beside the program in a
// build tree, ~/.local/share/wirepost/ when installed, as for wirepost). The first line on
// standard output is "listening HOST:PORT", with the port chosen when PORT is 0. SIGINT and
// SIGTERM end the program and remove the link. The options and exit statuses are in kUsage.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMap>
#include <QSocketNotifier>
#include <cstdio>
#include <optional>
#include <utility>

#include "core/install_layout.h"
#include "line/netmodem/net_address.h"
#include "line/netmodem/net_modem_backend.h"
#include "line/netmodem/own_key.h"
#include "line/netmodem/phone_book.h"
#include "pty_bridge.h"
#include "wirepost_build.h"

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
}

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 64;

const char kUsage[] =
    "usage: wirepost-modem --pty PATH --listen [HOST:]PORT [--speed SPEED]\n"
    "                      [--paced SPEED] [--book FILE] [--tls DIR]\n"
    "       wirepost-modem --tls DIR --fingerprint\n"
    "       wirepost-modem -h | --help | -v | --version\n"
    "  --pty PATH         link PATH to the pty: the port a serial program opens\n"
    "  --listen [HOST:]PORT\n"
    "                     take calls on HOST:PORT: HOST is 127.0.0.1 unless given (another\n"
    "                     interface, or 0.0.0.0, lets other machines call in), PORT 0 lets\n"
    "                     the system choose; the first line of output names the address\n"
    "  --speed SPEED      the line speed CONNECT reports (default 115200)\n"
    "  --paced SPEED      report SPEED and hold both directions to it (8N1)\n"
    "  --book FILE        the phone book (default NETBOOK.DAT in the program directory)\n"
    "  --tls DIR          take and make calls only over TLS, with the key WIREPOST.KEY of\n"
    "                     DIR (made when there is none) and the callers of DIR/CALLERS.DAT;\n"
    "                     a number's receiver must have its fingerprint in the phone book;\n"
    "                     the second line of output is \"fingerprint SHA256:...\"\n"
    "  --fingerprint      with --tls DIR: print the key's fingerprint and exit\n"
    "  -h, --help         show this text and exit\n"
    "  -v, --version      show the version and exit\n"
    "exit status: 0 ended by SIGINT or SIGTERM (--fingerprint: printed), 1 the modem, its\n"
    "             key or the pty could not be set up, 64 wrong arguments\n";

int Fail(const QString& text, int status = kExitFailed) {
    fprintf(stderr, "wirepost-modem: %s\n", qPrintable(text));
    return status;
}

// Wrong arguments: what is wrong, in one line, and where to read more.
int WrongArguments(const QString& text) {
    Fail(text, kExitUsage);
    fputs("詳しくは --help\n", stderr);
    return kExitUsage;
}

// The options that take a value, and what the value is.
const std::pair<const char*, const char*> kValueOptions[] = {
    {"--pty", "PATH"},    {"--listen", "[HOST:]PORT"}, {"--speed", "SPEED"},
    {"--paced", "SPEED"}, {"--book", "FILE"},          {"--tls", "DIR"},
};

std::optional<int> ParseSpeed(const QString& text) {
    bool ok = false;
    const int speed = text.toInt(&ok);
    if (!ok || speed < 50 || speed > 4'000'000) return std::nullopt;
    return speed;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Each option with its value, by name; the last one given counts.
    QMap<QString, QString> options;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == u"-h" || arg == u"--help") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (arg == u"-v" || arg == u"--version") {
            fputs("wirepost-modem " WIREPOST_VERSION "\n", stdout);
            return 0;
        }
        if (arg == u"--fingerprint") {
            options[arg] = QString();
            continue;
        }
        const char* value = nullptr;
        for (const auto& [name, what] : kValueOptions)
            if (arg == QLatin1String(name)) value = what;
        if (!value)
            return WrongArguments((arg.startsWith(u'-') ? QStringLiteral("unknown option %1")
                                                        : QStringLiteral("unexpected argument %1"))
                                      .arg(arg));
        if (i + 1 >= args.size() || args[i + 1].isEmpty())
            return WrongArguments(QStringLiteral("%1 needs %2").arg(arg, QLatin1String(value)));
        options[arg] = args[++i];
    }
    const QString keyDir = options.value(QStringLiteral("--tls"));
    if (options.contains(QStringLiteral("--fingerprint"))) {
        if (keyDir.isEmpty())
            return WrongArguments(QStringLiteral("--fingerprint needs --tls DIR"));
        wp::KeyProblem problem;
        const auto key = wp::LoadOrMakeKey(keyDir, &problem);
        if (!key) return Fail(problem.message + QStringLiteral(": ") + problem.reason);
        printf("%s\n", qPrintable(key->fingerprint));
        return 0;
    }
    if (!options.contains(QStringLiteral("--pty")) || !options.contains(QStringLiteral("--listen")))
        return WrongArguments(QStringLiteral("--pty PATH and --listen [HOST:]PORT are required"));

    QString error;
    const QString paced = options.value(QStringLiteral("--paced"));
    auto entry =
        wp::ParseNetModemSpec(QStringLiteral("net:") + options.value(QStringLiteral("--listen")) +
                                  (paced.isEmpty() ? QString() : QStringLiteral(",paced")) +
                                  (keyDir.isEmpty() ? QString() : QStringLiteral(",tls")),
                              &error);
    if (!entry) return WrongArguments(error);
    const QString speedText =
        !paced.isEmpty() ? paced
                         : options.value(QStringLiteral("--speed"), QStringLiteral("115200"));
    const auto speed = ParseSpeed(speedText);
    if (!speed) return WrongArguments(QStringLiteral("bad speed: %1").arg(speedText));

    wp::NetModemBackend modem(*entry);
    modem.setPhoneBookPath(options.contains(QStringLiteral("--book"))
                               ? options.value(QStringLiteral("--book"))
                               : wp::DefaultProgramDir(QCoreApplication::applicationDirPath()) +
                                     QLatin1String(wp::kPhoneBookFileName));
    if (!keyDir.isEmpty()) modem.setKeyDir(keyDir);
    wp::LineSettingsValue settings;
    settings.speed = *speed;
    modem.setLineSettings(settings, nullptr);
    modem.open(nullptr);
    if (!modem.listenError().isEmpty()) return Fail(modem.listenError());

    wp::PtyBridge bridge(modem);
    if (!bridge.open(options.value(QStringLiteral("--pty")), &error)) return Fail(error);

    if (socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return Fail(QStringLiteral("cannot set up signal handling"));
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    wp::NetAddress shown = entry->listen;
    shown.port = modem.listeningPort();
    printf("listening %s\n", qPrintable(wp::FormatHostPort(shown)));
    if (!keyDir.isEmpty()) {
        printf("fingerprint %s\n", qPrintable(modem.fingerprint()));
        for (const QString& note : modem.incomingCallNotes().mid(1))
            fprintf(stderr, "wirepost-modem: %s\n", qPrintable(note));
    }
    fflush(stdout);

    const int status = QCoreApplication::exec();
    bridge.close();
    modem.close();
    return status;
}
