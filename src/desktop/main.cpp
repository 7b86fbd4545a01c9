#include "desktop/appframe.h"
#include "desktop/graphicswarmup.h"
#include "desktop/guardedapplication.h"
#include "desktop/memorytrim.h"
#include "base/blockingwait.h"
#include "storage/startup.h"
#include "ui/assets/bundledfonts.h"
#include "desktop/windowmodules.h"

#include <QGuiApplication>
#include <QIcon>
#include <QSessionManager>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalSockets[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP (and the end of the desktop session) end the event loop like closing
// the window does, so servers are closed as usual and the last writes still reach the disk.
void quitOnTerminationSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalSockets[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, &app, [] { QCoreApplication::quit(); });
}

} // namespace

int main(int argc, char *argv[])
{
    // Step 1: the toolkit's binding to the platform.
    tessary::GuardedApplication<QGuiApplication> app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tessary"));
    QGuiApplication::setOrganizationName(QStringLiteral("Tessary"));
    // Matches the installed .desktop file, so the desktop shows our icon and name for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.tessary.Tessary"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/tessary/app.tessary.Tessary.svg")));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // The graphics driver loads beside the store's opening rather than after it.
    const tessary::GraphicsWarmUp graphics;

    // The frame outlives the engine (the window sees its view objects); the engine is made now so
    // that the window's QML is read on its loader thread while the store opens.
    tessary::StartedStore started;
    std::optional<tessary::AppFrame> frame;
    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    tessary::AppFrame::startLoadingWindow(engine);

    // Steps 2 to 5: key, directory, the store opened under its lock and handed to the frame.
    try {
        started = tessary::prepareStoreBlocking({});
    } catch (const tessary::StartupError &error) {
        std::fprintf(stderr, "%s\n%s\n", tessary::StartupFailedMessage, qPrintable(error.cause()));
        return 1;
    }
    for (const QString &notice : started.notices)
        std::fprintf(stderr, "tessary: %s\n", qPrintable(notice));

    // Step 6: from here on an uncaught error in an event handler is dropped.
    app.dropUncaughtErrors(true);

    // Step 7: the frame: every controller over the store, and the window that sees them through
    // its view objects. The notices of the start-up are shown once over the window. The bundled
    // fonts are registered before the window is created so every text finds its family.
    frame.emplace(started.storage.get());
    // Opening the store decodes every entry once to check it; what that left freed goes back
    // to the system rather than staying with the process for the whole run.
    tessary::returnFreedMemory();
    tessary::ui::registerBundledFonts();
    if (!frame->loadWindow(engine, started.notices)) {
        std::fputs("tessary: the main window could not be created\n", stderr);
        return 1;
    }
    quitOnTerminationSignals(app);
    const int status = app.exec();
    // The MCP servers' children end with the window rather than outliving it.
    try {
        tessary::blockUntilDone(frame->mcp().close(), std::chrono::seconds(5));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tessary: %s\n", error.what());
    }
    // Every state was written as it was emitted; the last writes may still be on their way.
    tessary::finishPendingWrites(*started.storage);
    return status;
}
