// wirepost-modem: the network modem on a pseudo-terminal.
//
//   wirepost-modem --pty PATH --listen [HOST:]PORT [--speed SPEED] [--paced SPEED]
//                  [--book FILE]
//
// PATH becomes a symbolic link to the pty's slave, so a serial program opens PATH as its
// modem port. Calls arrive on HOST:PORT (HOST 127.0.0.1 unless given; another interface, or
// 0.0.0.0, lets other machines call in). CONNECT reports --speed (default 115200);
// --paced SPEED also holds both directions to that line speed. Numbers are looked up in the
// phone book FILE (default NETBOOK.DAT in the program directory: beside the program in a build
// tree, ~/.local/share/wirepost/ when installed, as for wirepost). The first line on standard
// output is "listening HOST:PORT", with the port chosen when PORT is 0. SIGINT and SIGTERM
// end the program and remove the link. Exit status: 0 ended by a signal, 1 the modem or the
// pty could not be set up, 64 wrong arguments.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>

#include "core/install_layout.h"
#include "line/netmodem/net_address.h"
#include "line/netmodem/net_modem_backend.h"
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

int Fail(const QString& text, int status = kExitFailed) {
    fprintf(stderr, "wirepost-modem: %s\n", qPrintable(text));
    return status;
}

int WrongArguments(const QString& text) {
    Fail(text, kExitUsage);
    fputs("Try 'wirepost-modem --help'.\n", stderr);
    return kExitUsage;
}

std::optional<int> ParseSpeed(const QString& text) {
    bool ok = false;
    const int speed = text.toInt(&ok);
    if (!ok || speed < 50 || speed > 4'000'000) return std::nullopt;
    return speed;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(WIREPOST_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The WirePost network modem on a pseudo-terminal: a Hayes-compatible "
                       "modem whose calls travel over TCP."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addOption(
        {QStringLiteral("pty"), QStringLiteral("Link PATH to the pty."), QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("listen"),
                      QStringLiteral("Take calls on [HOST:]PORT (HOST 127.0.0.1 by default)."),
                      QStringLiteral("ADDRESS")});
    parser.addOption({QStringLiteral("speed"),
                      QStringLiteral("Line speed CONNECT reports (default 115200)."),
                      QStringLiteral("SPEED")});
    parser.addOption({QStringLiteral("paced"),
                      QStringLiteral("Hold both directions to SPEED bits per second (8N1)."),
                      QStringLiteral("SPEED")});
    parser.addOption({QStringLiteral("book"),
                      QStringLiteral("Phone book file (default NETBOOK.DAT in the program "
                                     "directory)."),
                      QStringLiteral("FILE")});
    // Not parser.process(): it ends a wrong command line with status 1, which is the status of
    // a modem that could not be set up.
    if (!parser.parse(app.arguments())) return WrongArguments(parser.errorText());
    if (parser.isSet(helpOption)) parser.showHelp(0);
    if (parser.isSet(versionOption)) parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return WrongArguments(
            QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));
    if (!parser.isSet(QStringLiteral("pty")) || !parser.isSet(QStringLiteral("listen")))
        return WrongArguments(QStringLiteral("--pty PATH and --listen [HOST:]PORT are required"));

    QString error;
    const QString paced = parser.value(QStringLiteral("paced"));
    auto entry =
        wp::ParseNetModemSpec(QStringLiteral("net:") + parser.value(QStringLiteral("listen")) +
                                  (paced.isEmpty() ? QString() : QStringLiteral(",paced")),
                              &error);
    if (!entry) return WrongArguments(error);
    const QString speedText = !paced.isEmpty() ? paced
                              : parser.isSet(QStringLiteral("speed"))
                                  ? parser.value(QStringLiteral("speed"))
                                  : QStringLiteral("115200");
    const auto speed = ParseSpeed(speedText);
    if (!speed) return WrongArguments(QStringLiteral("bad speed: %1").arg(speedText));

    wp::NetModemBackend modem(*entry);
    modem.setPhoneBookPath(parser.isSet(QStringLiteral("book"))
                               ? parser.value(QStringLiteral("book"))
                               : wp::DefaultProgramDir(QCoreApplication::applicationDirPath()) +
                                     QLatin1String(wp::kPhoneBookFileName));
    wp::LineSettingsValue settings;
    settings.speed = *speed;
    modem.setLineSettings(settings, nullptr);
    modem.open(nullptr);
    if (!modem.listenError().isEmpty()) return Fail(modem.listenError());

    wp::PtyBridge bridge(modem);
    if (!bridge.open(parser.value(QStringLiteral("pty")), &error)) return Fail(error);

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
    fflush(stdout);

    const int status = app.exec();
    bridge.close();
    modem.close();
    return status;
}
