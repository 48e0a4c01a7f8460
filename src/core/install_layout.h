// Where the program keeps its files when no --dir is given, and where an installed program
// finds the files it ships.
//
// The program counts as installed when its help file lies in the data directory of its
// installation prefix: <prefix>/share/wirepost/WIREPOST.HLP beside <prefix>/bin/ (the path
// between the two comes from the build). Whether the program's own directory is writable says
// nothing about that: root may write /usr/bin, and a package tree unpacked by its owner is
// writable too. A build tree has the help file beside the program, not in such a directory.
#pragma once

#include <QString>

namespace wp {

// The installed data directory for a program file in programFileDir, ending with "/"; empty
// when the program is not installed.
QString InstalledDataDir(const QString& programFileDir);

// The per-user data directory, ending with "/": $XDG_DATA_HOME/wirepost/, by default
// ~/.local/share/wirepost/.
QString UserDataDir();

// The program directory without --dir: programFileDir when the program is not installed and
// that directory is writable, else UserDataDir(). Ends with "/"; nothing is created.
QString DefaultProgramDir(const QString& programFileDir);

}  // namespace wp
