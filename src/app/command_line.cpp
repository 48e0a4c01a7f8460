/*
 * Turns the argument list into a CommandLine in a single pass from left to right, and holds the
 * texts that main prints for help, version and wrong arguments. The first problem ends the pass
 * with error set, and the other fields then keep whatever was read before it, so a caller must
 * look at error before using them. Checks that depend on a combination of options wait until the
 * pass is over when the order of the options should not matter.
 */
#include "app/command_line.h"

#include <QFileInfo>

#include "line/netmodem/net_address.h"
#include "wirepost_build.h"

namespace wp {

// Mode::Windowed doubles as "no job chosen yet": each job option tests mode to see whether another
// job came before it.
CommandLine ParseCommandLine(const QStringList& args) {
    CommandLine cl;
    // The error text must not be empty, because main recognises a failure by a non-empty error.
    auto fail = [&](const QString& why) {
        cl.error = why;
        return cl;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the next argument as the option's value and moves i onto it, so the loop does not
        // read it again as an option. An empty argument counts as missing.
        auto value = [&](QString* into) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty()) return false;
            *into = args[++i];
            return true;
        };
        if (a == QLatin1String("--dir")) {
            if (!value(&cl.dir)) return fail(QStringLiteral("--dir にディレクトリがありません"));
        } else if (a == QLatin1String("--port")) {
            if (!value(&cl.port)) return fail(QStringLiteral("--port にポートがありません"));
            // A network modem address is checked here, with its reason, rather than failing
            // later as a port that cannot be opened.
            QString why;
            if (cl.port.startsWith(QLatin1String("net:")) && !ParseNetModemSpec(cl.port, &why))
                return fail(why);
        } else if (a == QLatin1String("--send")) {
            // Tested before the general check below, which would also catch this case but with the
            // message about --send and --receive.
            if (cl.mode == CommandLine::Mode::Fingerprint)
                return fail(
                    QStringLiteral("--fingerprint は --send や --receive と一緒に指定できません"));
            if (cl.mode != CommandLine::Mode::Windowed)
                return fail(QStringLiteral("--send と --receive は一つだけ指定して下さい"));
            cl.mode = CommandLine::Mode::Send;
            if (!value(&cl.number)) return fail(QStringLiteral("--send に電話番号がありません"));
            // Files run up to the next argument that starts with "--": "--send 123 a.txt b.txt
            // --progress" gives two files and leaves --progress to the loop. A single dash does
            // not end the list, so "-h" here is taken as a file.
            while (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--")))
                cl.files << args[++i];
            if (cl.files.isEmpty()) {
                // "--send small.txt": the number was forgotten, and the file taken for it.
                if (QFileInfo::exists(cl.number))
                    return fail(QStringLiteral("--send に電話番号がありません (%1 はファイルです: "
                                               "--send 電話番号 ファイル...)")
                                    .arg(cl.number));
                return fail(
                    QStringLiteral("送信するファイルがありません (--send %1 の後にファイルを"
                                   "指定して下さい)")
                        .arg(cl.number));
            }
        } else if (a == QLatin1String("--receive")) {
            if (cl.mode == CommandLine::Mode::Fingerprint)
                return fail(
                    QStringLiteral("--fingerprint は --send や --receive と一緒に指定できません"));
            if (cl.mode != CommandLine::Mode::Windowed)
                return fail(QStringLiteral("--send と --receive は一つだけ指定して下さい"));
            cl.mode = CommandLine::Mode::Receive;
        } else if (a == QLatin1String("--receive-dir")) {
            if (!value(&cl.receiveDir))
                return fail(QStringLiteral("--receive-dir にディレクトリがありません"));
        } else if (a == QLatin1String("--fingerprint")) {
            // One test is enough here, as both other jobs get the same message; a repeated
            // --fingerprint is refused too.
            if (cl.mode != CommandLine::Mode::Windowed)
                return fail(
                    QStringLiteral("--fingerprint は --send や --receive と一緒に指定できません"));
            cl.mode = CommandLine::Mode::Fingerprint;
        } else if (a == QLatin1String("--progress")) {
            cl.progress = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            // Returns at once: later arguments are not looked at and the --receive-dir check is
            // skipped, but a wrong argument before this one has already ended the pass.
            cl.mode = CommandLine::Mode::Help;
            return cl;
        } else if (a == QLatin1String("--version") || a == QLatin1String("-v")) {
            cl.mode = CommandLine::Mode::Version;
            return cl;
        } else {
            return fail(QStringLiteral("不明な引数です: ") + a);
        }
    }
    // Checked after the loop so that --receive-dir may stand before --receive.
    if (!cl.receiveDir.isEmpty() && cl.mode != CommandLine::Mode::Receive)
        return fail(QStringLiteral("--receive-dir は --receive と一緒に指定して下さい"));
    return cl;
}

// The exit status lines repeat the kExit constants by hand, so a change to either must be made in
// both.
QString UsageText() {
    return QStringLiteral(
        "usage: wirepost [--dir DIR] [--port ENTRY]\n"
        "       wirepost [--dir DIR] [--port ENTRY] [--progress] --send NUMBER FILE...\n"
        "       wirepost [--dir DIR] [--port ENTRY] [--progress] --receive [--receive-dir DIR]\n"
        "       wirepost [--dir DIR] --fingerprint\n"
        "       wirepost -h | --help | -v | --version\n"
        "  --dir DIR          keep settings, dial list and received files under DIR\n"
        "  --port ENTRY       use ENTRY for the selected COM port in this run: a device path\n"
        "                     (/dev/ttyUSB0) or a network modem address\n"
        "                     (net:[HOST:]PORT[,paced][,tls])\n"
        "  --send NUMBER FILE...\n"
        "                     dial NUMBER and send the files, without a window; NUMBER is a\n"
        "                     number of NETBOOK.DAT or an address (HOST:PORT), which dials\n"
        "                     through the network modem\n"
        "  --receive          answer one call and receive, without a window\n"
        "  --receive-dir DIR  with --receive: store the received files in DIR in this run\n"
        "  --fingerprint      print the fingerprint of this copy's key (made when there is\n"
        "                     none), which the other side of a tls call must know, and exit\n"
        "  --progress         with --send or --receive: one progress line per 10% of each file\n"
        "                     also when standard error is no terminal (on a terminal a line\n"
        "                     that rewrites itself is always shown)\n"
        "  -h, --help         show this text and exit\n"
        "  -v, --version      show the version and exit\n"
        "exit status: 0 complete, 1 interrupted, 2 no connection (--fingerprint: no usable\n"
        "             key), 3 already running, 64 wrong arguments\n");
}

QString UsageErrorText(const QString& error) {
    return QStringLiteral("wirepost: %1\n詳しくは --help\n").arg(error);
}

// WIREPOST_VERSION has to be a string literal, since it is joined to its neighbours at compile
// time.
QString VersionText() {
    return QStringLiteral("wirepost " WIREPOST_VERSION "\n");
}

}  // namespace wp
