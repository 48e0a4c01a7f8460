// The program's logo and window icon, drawn here so that they scale to any size without a
// picture file: a navy tile with a white envelope and a yellow line running out of it.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace wp::ui {

QPixmap LogoPixmap(int sizePx);
QIcon AppIcon();

}  // namespace wp::ui
