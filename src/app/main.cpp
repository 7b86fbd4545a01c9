#include "app/guardedapplication.h"
#include "app/startup.h"
#include "app/themecontroller.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QtQml/qqmlextensionplugin.h>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Tessary_UiPlugin)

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

// Tells the user, once, what the start-up had to set aside, in a dialog over the window.
void showNotices(QQmlApplicationEngine &engine, QQuickWindow *window, const QStringList &notices)
{
    if (notices.isEmpty() || !window)
        return;
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Controls
Dialog {
    id: notice
    property string message
    title: "Saved data"
    modal: true
    anchors.centerIn: parent
    width: Math.min(parent.width - 48, 520)
    standardButtons: Dialog.Ok
    Label { width: notice.availableWidth; wrapMode: Text.Wrap; text: notice.message }
    Component.onCompleted: open()
}
)",
                      QUrl(QStringLiteral("startupnotice.qml")));
    QObject *dialog = component.createWithInitialProperties(
        {{QStringLiteral("message"), notices.join(QStringLiteral("\n\n"))}, {QStringLiteral("parent"), QVariant::fromValue(window->contentItem())}});
    if (!dialog)
        qWarning("tessary: %s", qPrintable(component.errorString()));
    else
        dialog->setParent(window);
}

} // namespace

int main(int argc, char *argv[])
{
    // Step 1: the toolkit's binding to the platform.
    tessary::GuardedApplication<QGuiApplication> app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tessary"));
    QGuiApplication::setOrganizationName(QStringLiteral("Tessary"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    // Steps 2 to 5: key, directory, the store opened under its lock and handed to the frame.
    tessary::StartedStore started;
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

    // Step 7: the frame. The theme is its first persisted controller.
    tessary::ThemeController themeController(started.storage.get());
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("themeController"), &themeController);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tessary/Ui/qml/Main.qml")));
    if (engine.rootObjects().isEmpty()) {
        std::fputs("tessary: the main window could not be created\n", stderr);
        return 1;
    }
    showNotices(engine, qobject_cast<QQuickWindow *>(engine.rootObjects().first()), started.notices);
    quitOnTerminationSignals(app);
    const int status = app.exec();
    // Every state was written as it was emitted; the last writes may still be on their way.
    tessary::finishPendingWrites(*started.storage);
    return status;
}
