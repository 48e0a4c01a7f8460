// The program's command line.
//   wirepost [--dir DIR] [--port ENTRY]                       the windowed program
//   wirepost [--dir DIR] [--port ENTRY] --send NUMBER FILE...  dial NUMBER and send the files
//   wirepost [--dir DIR] [--port ENTRY] --receive [--receive-dir DIR]
//                                                             answer one call and receive
//   --progress with either: progress lines also where standard error is no terminal
//   wirepost [--dir DIR] --fingerprint                        print this copy's fingerprint
//   wirepost -h | --help | -v | --version
#pragma once

#include <QString>
#include <QStringList>

namespace wp {

struct CommandLine {
    enum class Mode { Windowed, Send, Receive, Fingerprint, Help, Version };
    Mode mode = Mode::Windowed;
    QString dir;
    QString port;
    QString number;
    QStringList files;
    QString receiveDir;     // --receive-dir: store received files here in this run
    bool progress = false;  // --progress: progress lines also when standard error is no terminal
    QString error;          // set when the arguments are wrong
};

CommandLine ParseCommandLine(const QStringList& args);  // without the program name
QString UsageText();
// What the program prints for wrong arguments: the error, then where to read more.
QString UsageErrorText(const QString& error);
QString VersionText();  // "wirepost VERSION" and a line end

// Exit codes of the headless mode.
inline constexpr int kExitComplete = 0;
inline constexpr int kExitInterrupted = 1;
inline constexpr int kExitNotConnected = 2;
inline constexpr int kExitAlreadyRunning = 3;
inline constexpr int kExitUsage = 64;

}  // namespace wp
