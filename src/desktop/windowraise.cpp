#include "windowraise.h"

#include <QLoggingCategory>
#include <QWindow>

Q_LOGGING_CATEGORY(lcRaise, "tessary.window")

namespace tessary {

void raiseWindow(QWindow *window)
{
    if (!window)
        return;
    if (window->windowStates().testFlag(Qt::WindowMinimized))
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
    qCInfo(lcRaise) << "window raised";
}

} // namespace tessary
