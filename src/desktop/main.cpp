#include "base/blockingwait.h"
#include "desktop/appframe.h"
#include "desktop/desktopnotifications.h"
#include "desktop/graphicswarmup.h"
#include "desktop/guardedapplication.h"
#include "desktop/memorytrim.h"
#include "desktop/singleinstance.h"
#include "desktop/windowmodules.h"
#include "desktop/windowplacement.h"
#include "desktop/windowraise.h"
#include "storage/startup.h"
#include "ui/assets/bundledfonts.h"
#include "ui/translations/translations.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSessionManager>
#include <QSettings>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string_view>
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

const QString appId = QStringLiteral("app.tessary.Tessary");

void describeApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tessary"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tessary"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSARY_VERSION));
}

// --help and --version are answered before anything else: no display, no bus, no store.
void answerCommandLine(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "A desktop chat client for language models, with tools from MCP servers."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Arguments the toolkit takes (-platform, -style...) are the toolkit's; the rest is ignored.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.parse(app.arguments());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
}

bool asksOnlyForAnAnswer(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--help" || argument == "-h" || argument == "-?" || argument == "--help-all"
            || argument == "--version" || argument == "-v")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (asksOnlyForAnAnswer(argc, argv)) {
        QCoreApplication app(argc, argv);
        describeApplication();
        const tessary::Translations translations(QLocale::system());
        answerCommandLine(app);
        return 0;
    }

    // Step 1: the toolkit's binding to the platform.
    tessary::GuardedApplication<QGuiApplication> app(argc, argv);
    describeApplication();
    // Matches the installed .desktop file, so the desktop shows our icon and name for the window.
    QGuiApplication::setDesktopFileName(appId);
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/tessary/app.tessary.Tessary.svg")));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // The user's language, before any text of the window is read.
    const tessary::Translations translations(QLocale::system());

    // A second start hands over to the running one, whose window comes to the front.
    tessary::SingleInstance instance(appId);
    if (instance.claim() == tessary::SingleInstance::Claim::Running && instance.activateRunning())
        return 0;
    // One that comes while the store opens is answered once the window is there.
    bool activationPending = false;
    QObject::connect(&instance, &tessary::SingleInstance::activationRequested, &app,
        [&activationPending] { activationPending = true; });

    // The graphics driver loads beside the store's opening rather than after it.
    const tessary::GraphicsWarmUp graphics;

    // The frame outlives the engine (the window sees its view objects); the engine is made now so
    // that the window's QML is read on its loader thread while the store opens.
    tessary::StartedStore started;
    std::optional<tessary::AppFrame> frame;
    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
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
    QSettings desktopSettings;
    frame.emplace(started.storage.get(), &desktopSettings);
    // Opening the store decodes every entry once to check it; what that left freed goes back
    // to the system rather than staying with the process for the whole run.
    tessary::returnFreedMemory();
    tessary::ui::registerBundledFonts();
    tessary::WindowPlacement placement(desktopSettings);
    QQuickWindow *window = frame->loadWindow(engine, started.notices, placement.initialProperties());
    if (!window) {
        std::fputs("tessary: the main window could not be created\n", stderr);
        return 1;
    }
    placement.follow(window);
    QObject::disconnect(&instance, &tessary::SingleInstance::activationRequested, &app, nullptr);
    QObject::connect(
        &instance, &tessary::SingleInstance::activationRequested, window, [window] { tessary::raiseWindow(window); });
    if (activationPending)
        tessary::raiseWindow(window);
    tessary::DesktopNotifications notices;
    frame->notifyThrough(&notices, window);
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
