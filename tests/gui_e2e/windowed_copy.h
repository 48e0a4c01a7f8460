// One windowed copy of the program, driven as a user drives it: the main window's options and
// buttons, files dropped on it, the dial selection, the message boxes answered as they come.
// It reports on standard output: "listening HOST:PORT" when its network modem listens on a
// port the system chose, "waiting" once the call progress dialog stands ready for a call,
// then one line "result " + a JSON object with what the windows showed:
//   exit   the windowed program's exit code
//   boxes  every message box as {"title", "text"}, in the order shown
//   comm   the communication window's message box text
//   list, total  the main window's send list rows and total (sending copy)
//   dial   the dial selection's rows (sending copy)
//   progress  each change of the communication window's progress as {"bar", "text"}
//   titles    each change of the main window's title; titleAfter its title after the call
#pragma once

#include <QApplication>
#include <QStringList>

namespace wp::guitest {

// args: receive DIR PORTSPEC [--hang-up-when TEXT]
//       send DIR PORTSPEC NUMBER FILE...
// DIR is the program directory; PORTSPEC becomes COM1 in its port table. NUMBER is the
// receiver's address; the copy lists it in the dial list behind an entry nobody answers and
// picks it. With --hang-up-when, the receiver presses the communication window's 切断 button
// once TEXT is among its messages.
int RunWindowedCopy(QApplication& app, const QStringList& args);

}  // namespace wp::guitest
