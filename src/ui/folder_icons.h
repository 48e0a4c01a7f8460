// The directory list's folder symbols: a closed folder for a directory that is not open and an
// open folder (front flap tilted back) for the open directory and its ancestors, drawn here so
// they differ whatever icon theme the desktop has.
#pragma once

#include <QIcon>

namespace wp::ui {

QIcon ClosedFolderIcon();
QIcon OpenFolderIcon();

}  // namespace wp::ui
