// wirepost-faultline: a TCP relay between two network modems that damages the line.
//
//   wirepost-faultline --listen [HOST:]PORT --connect HOST:PORT [--flip RATE] [--drop RATE]
//                      [--delay-ms N] [--cut-after N] [--cut-before TEXT [--occurrence N]]
//                      [--hold-after N] [--spare N] [--seed S] [--report]
//
// A modem dials the listening address (HOST 127.0.0.1 unless given; PORT 0 lets the system
// choose); each call is relayed to --connect with the faults described in fault_relay.h. The
// first line on standard output is "listening HOST:PORT" with the port in use.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "fault_relay.h"

namespace {

// Returns the failure status so that main can report and leave in one statement. The text goes to
// standard error, which keeps standard output for the lines a calling script reads.
int Fail(const QString& text) {
    fprintf(stderr, "wirepost-faultline: %s\n", qPrintable(text));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A TCP relay that damages the bytes between two network modems, for tests.\n"
        "Rates are probabilities per byte (0..1), in both directions. The faults of each\n"
        "direction of each connection follow from --seed, so runs repeat."));
    parser.addHelpOption();
    // Each option added here has a value name, so the parser takes an argument after it.
    const auto option = [&](const char* name, const char* help, const char* value) {
        parser.addOption({QLatin1String(name), QLatin1String(help), QLatin1String(value)});
    };
    option("listen", "Take calls on [HOST:]PORT (HOST 127.0.0.1 by default).", "ADDRESS");
    option("connect", "Relay each call to HOST:PORT.", "ADDRESS");
    option("flip", "Invert one random bit of a byte with this probability.", "RATE");
    option("drop", "Leave a byte out with this probability.", "RATE");
    option("delay-ms", "Hold every byte back for N milliseconds.", "N");
    option("cut-after", "Cut the connection after N bytes (both directions together).", "N");
    option("cut-before", "Cut the connection before TEXT passes (in either direction).", "TEXT");
    option("occurrence", "Cut before the N-th TEXT of a direction (default 1).", "N");
    option("hold-after", "Pass nothing more after N bytes; print \"holding N\".", "N");
    // Added without a value name, which makes it a plain switch; through the helper above it would
    // swallow the next argument.
    parser.addOption(
        {QStringLiteral("report"),
         QStringLiteral("Print \"ended N\" with the bytes of each ended connection.")});
    option("spare", "Pass the first N bytes of each direction undamaged.", "N");
    option("seed", "Seed of the faults (default 1).", "S");
    // Ends the program itself on --help or an unknown option, so the code below sees only a
    // command line that parsed.
    parser.process(app);

    QString listenText = parser.value(QStringLiteral("listen"));
    if (!listenText.contains(u':')) listenText.prepend(QStringLiteral("127.0.0.1:"));
    const auto listen = wp::ParseHostPort(listenText, true);
    const auto target = wp::ParseHostPort(parser.value(QStringLiteral("connect")));
    if (!listen || !target)
        return Fail(QStringLiteral("--listen [HOST:]PORT and --connect HOST:PORT are required"));

    wp::FaultSettings faults;
    bool ok = true;
    // Reads a value as a double, so "1e6" works as a count. A bad or negative value only clears
    // ok, which is tested once after all the options are read. The cast gives both returns the
    // same type, as the lambda's deduced result needs.
    const auto number = [&](const char* name, auto fallback) {
        if (!parser.isSet(QLatin1String(name))) return static_cast<double>(fallback);
        bool good = false;
        const double value = parser.value(QLatin1String(name)).toDouble(&good);
        if (!good || value < 0) ok = false;
        return value;
    };
    faults.flipRate = number("flip", 0);
    faults.dropRate = number("drop", 0);
    faults.delayMs = static_cast<int>(number("delay-ms", 0));
    // 0, the value when the option is absent, turns this fault off: the relay acts on it only
    // above 0. The same goes for holdAfter.
    faults.cutAfter = static_cast<qint64>(number("cut-after", 0));
    faults.spare = static_cast<qint64>(number("spare", 0));
    faults.holdAfter = static_cast<qint64>(number("hold-after", 0));
    faults.report = parser.isSet(QStringLiteral("report"));
    faults.seed = static_cast<quint64>(number("seed", 1));
    // The relay compares raw bytes, so the text is matched in its UTF-8 form.
    faults.cutBefore = parser.value(QStringLiteral("cut-before")).toUtf8();
    faults.cutOccurrence = static_cast<int>(number("occurrence", 1));
    // An empty text means no cut to the relay, so one given explicitly is refused rather than
    // silently ignored.
    if (parser.isSet(QStringLiteral("cut-before")) && faults.cutBefore.isEmpty()) ok = false;
    // The relay counts occurrences from 1, so 0 would never match; 0.5 is cut to 0 above and
    // refused here too.
    if (!ok || faults.flipRate > 1 || faults.dropRate > 1 || faults.cutOccurrence < 1)
        return Fail(QStringLiteral("rates are 0..1, counts are 0 or more"));

    wp::FaultRelay relay(*target, faults);
    QString error;
    if (!relay.listen(*listen, &error)) return Fail(error);
    wp::NetAddress shown = *listen;
    // Read after listen() succeeded, since with port 0 the system has chosen the number only then.
    shown.port = relay.port();
    printf("listening %s\n", qPrintable(wp::FormatHostPort(shown)));
    // Output to a pipe is buffered, and exec() does not return while the relay runs: without the
    // flush a waiting script would not see the port.
    fflush(stdout);
    return app.exec();
}
