// How the program presents itself: its icon.
#pragma once

#include <QIcon>

namespace kv {

// The program's own envelope, compiled in; shown where the icon theme has no mail icon.
QIcon OwnAppIcon();
// The theme's "internet-mail", or OwnAppIcon().
QIcon AppIcon();

}  // namespace kv
