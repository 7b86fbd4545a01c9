#pragma once

// The window's QML modules: the feature modules and the window's own (tessary_desktop). A
// program that loads the window includes this header in one of its source files.

#include "ui/uimodules.h"

Q_IMPORT_QML_PLUGIN(Tessary_DesktopPlugin)
