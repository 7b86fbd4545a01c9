#pragma once

#include <QStringList>

namespace tessary::ui {

// Registers the fonts compiled into the binary (JetBrains Mono 100-800 upright and italic,
// Space Mono 400/700 upright and italic, the icon font) with the application's font database.
// Call once after the QGuiApplication exists and before QML loads. Returns the families
// registered; a file that cannot be loaded is logged and left out.
QStringList registerBundledFonts();

} // namespace tessary::ui
