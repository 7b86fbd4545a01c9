#pragma once

class QWindow;

namespace tessary {

// Brings `window` to the front as the user would: shown, no longer minimised (a maximised window
// stays maximised), raised and asked for the focus. Null does nothing.
void raiseWindow(QWindow *window);

} // namespace tessary
