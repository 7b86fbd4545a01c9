// The chat screen's start, memory and streaming figures, each child process a real start of the
// window (the same frame, controllers and QML as the app) over a store made for the run.
//
//   bench_ui [RUNS]          the parent: makes the stores, runs the children, prints the table
//   bench_ui start DIR       a child: starts over DIR, prints "first-frame MS" and quits
//   bench_ui session DIR ID  a child: starts, then memory idle, selecting conversation ID, memory
//                            after scrolling it end to end, and streamed pieces of 1 KB and 48 KB
//                            replies into it

#include "app/appframe.h"
#include "app/startup.h"
#include "base/blockingwait.h"
#include "chat/conversationcontroller.h"
#include "chat/conversationentries.h"
#include "ui/assets/bundledfonts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(Tessary_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_AssetsPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_RenderingPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_TextEnginesPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_SettingsPlugin)

using namespace tessary;
using SteadyClock = std::chrono::steady_clock;

namespace {

const QString passphrase = QStringLiteral("bench passphrase");

double msSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Private memory (what the process itself holds) and the total resident size, in MB.
struct Memory
{
    double privateMb = 0;
    double rssMb = 0;
};

Memory memoryNow()
{
    QFile status(QStringLiteral("/proc/self/status"));
    Memory memory;
    if (!status.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        const double mb = parts[1].toDouble() / 1024.0;
        if (parts[0] == "RssAnon:" || parts[0] == "RssShmem:")
            memory.privateMb += mb;
        else if (parts[0] == "VmRSS:")
            memory.rssMb = mb;
    }
    return memory;
}

StartupOptions optionsFor(const QString &dir)
{
    StartupOptions options;
    options.storageDirectory = dir;
    options.moveLegacyStore = false;
    options.passphrase = passphrase;
    return options;
}

// A store of `conversations` conversations holding `messages` messages in all, the first
// conversation ("big") holding `bigOne` of them; prose of a few hundred characters each.
void makeStore(const QString &dir, int conversations, int messages, int bigOne)
{
    StartedStore started = prepareStoreBlocking(optionsFor(dir));
    ConversationState state;
    const QString prose = QStringLiteral(
        "A paragraph of an ordinary answer, with **some emphasis**, a `code span` and a list:\n\n"
        "- one point that matters\n- another that matters less\n\nAnd a closing sentence that ends it. ");
    int left = messages;
    for (int c = 0; c < conversations; ++c) {
        Conversation conversation;
        conversation.id = c == 0 ? QStringLiteral("big") : QStringLiteral("conversation-%1").arg(c);
        conversation.title = QStringLiteral("Conversation %1").arg(c);
        state.conversations.append(conversation);
        const int count = c == 0 ? bigOne : (conversations > 1 ? left / (conversations - c) : 0);
        for (int m = 0; m < count; ++m) {
            ChatMessage message;
            message.id = QStringLiteral("%1-%2").arg(*conversation.id).arg(m);
            message.conversation = conversation.id;
            message.role = m % 2 ? MessageRole::assistant : MessageRole::user;
            message.content = QStringLiteral("Message %1. ").arg(m) + prose;
            state.allMessages.append(message);
        }
        left -= count;
    }
    // As the conversation store lays itself out: the list in one entry, each message in its own.
    blockUntilDone(started.storage->write(conversationentries::listKey, conversationentries::listJson(state.conversations)),
                   std::chrono::minutes(2));
    for (qsizetype i = 0; i < state.allMessages.size(); ++i)
        blockUntilDone(started.storage->write(conversationentries::messageKey(quint64(i)), state.allMessages[i].toJson()),
                       std::chrono::minutes(2));
    finishPendingWrites(*started.storage);
}

// The app's start, as main() makes it.
struct Window
{
    explicit Window(const QString &dir)
        : started(prepareStoreBlocking(optionsFor(dir)))
        , frame(started.storage.get())
    {
        // As main() does: Qt 6.4 does not look where the build puts the modules in the resources.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        frame.prepareEngine(engine);
        engine.setInitialProperties(frame.initialProperties(started.notices));
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tessary/Ui/qml/Main.qml")));
        window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        if (!window)
            qFatal("the main window could not be created");
    }
    ~Window() { finishPendingWrites(*started.storage); }

    // Runs the event loop until the next frame is on screen; the time it took.
    double untilFrame(const std::function<void()> &change = {})
    {
        QEventLoop loop;
        const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        const auto start = SteadyClock::now();
        if (change)
            change();
        window->update();
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(connection);
        return msSince(start);
    }

    StartedStore started;
    AppFrame frame;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
};

int childStart(const QString &dir)
{
    QElapsedTimer sinceMain;
    sinceMain.start();
    Window w(dir);
    QObject::connect(w.window, &QQuickWindow::frameSwapped, qApp, [&] {
        std::printf("first-frame %.1f\n", double(sinceMain.nsecsElapsed()) / 1e6);
        std::fflush(stdout);
        QCoreApplication::quit();
    }, Qt::QueuedConnection);
    return QCoreApplication::exec();
}

// Through the visual tree: a stack view's pages are not QObject children of the window's item.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

QQuickItem *messageList(QQuickWindow *window)
{
    return findItem(window->contentItem(), QStringLiteral("messageList"));
}

int childSession(const QString &dir, const QString &id)
{
    Window w(dir);
    w.untilFrame();
    for (int i = 0; i < 20; ++i) { // two seconds idle: timers, lazy loading and the first frames settle
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const Memory idle = memoryNow();
    std::printf("idle-private %.1f\nidle-rss %.1f\n", idle.privateMb, idle.rssMb);

    ConversationController &conversations = w.frame.conversations();
    Conversation selected;
    for (const Conversation &c : conversations.state().conversations)
        if (c.id == id)
            selected = c;
    const double select = w.untilFrame([&] { conversations.send(SelectConversation{selected}); });
    std::printf("select-frame %.1f\nselected-messages %lld\n", select, qlonglong(conversations.state().messages.size()));

    // Scrolled end to end: from the newest up to the oldest, a screen at a time, and back.
    QQuickItem *list = messageList(w.window);
    if (!list)
        qFatal("no message list");
    int screens = 0;
    while (!list->property("atYBeginning").toBool() && screens < 5000) {
        w.untilFrame([&] { list->setProperty("contentY", list->property("contentY").toReal() - list->height()); });
        ++screens;
    }
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    w.untilFrame();
    const Memory scrolled = memoryNow();
    std::printf("scrolled-screens %d\nscrolled-private %.1f\nscrolled-rss %.1f\n", screens, scrolled.privateMb, scrolled.rssMb);

    // A reply streamed into the open conversation: each piece stored as the engine stores it.
    for (const int totalKb : {1, 48}) {
        const QString replyId = QStringLiteral("reply-%1").arg(totalKb);
        const QString unit = QStringLiteral("Streaming words of a long answer, ");
        const int pieceChars = 200; // what the engine stores per save while the reply streams
        const int pieces = totalKb * 1024 / pieceChars;
        QString content;
        std::vector<double> store;
        std::vector<double> frame;
        for (int p = 0; p < pieces; ++p) {
            while (content.size() < (p + 1) * pieceChars)
                content += p % 40 == 39 && content.endsWith(QLatin1Char(' ')) ? QStringLiteral("\n\n") : unit;
            ChatMessage message;
            message.id = replyId;
            message.conversation = selected.id;
            message.role = MessageRole::assistant;
            message.content = content;
            double sendMs = 0;
            frame.push_back(w.untilFrame([&] {
                const auto start = SteadyClock::now();
                conversations.send(SaveMessage{selected, message});
                sendMs = msSince(start);
            }));
            store.push_back(sendMs);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        std::vector<double> lastQuarter(frame.end() - frame.size() / 4, frame.end());
        std::printf("stream-%d-pieces %d\nstream-%d-store %.3f\nstream-%d-frame %.3f\nstream-%d-frame-last %.3f\n", totalKb,
                    pieces, totalKb, median(store), totalKb, median(frame), totalKb, median(lastQuarter));
    }
    std::fflush(stdout);
    return 0;
}

// Runs a child and reads its "name value" lines.
QMap<QString, double> runChild(const QStringList &arguments, double *wallMs = nullptr)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QMap<QString, double> values;
    double firstLineMs = -1;
    const auto start = SteadyClock::now();
    QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
        if (firstLineMs < 0)
            firstLineMs = msSince(start);
    });
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(600000))
        qFatal("a child did not finish");
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            values.insert(QString::fromUtf8(parts[0]), parts[1].toDouble());
    }
    if (wallMs)
        *wallMs = firstLineMs;
    return values;
}

int parent(int runs)
{
    QTemporaryDir empty;
    QTemporaryDir big;
    makeStore(empty.path(), 0, 0, 0);
    const auto madeAt = SteadyClock::now();
    makeStore(big.path(), 200, 20000, 1000);
    std::printf("made a store of 200 conversations / 20,000 messages in %.0f ms\n", msSince(madeAt));
    // One start each before measuring: a store in an older shape is converted once.
    runChild({QStringLiteral("start"), empty.path()});
    runChild({QStringLiteral("start"), big.path()});

    auto coldStart = [&](const QString &dir) {
        std::vector<double> wall;
        for (int i = 0; i < runs; ++i) {
            double ms = 0;
            QEventLoop loop;
            runChild({QStringLiteral("start"), dir}, &ms);
            wall.push_back(ms);
        }
        std::sort(wall.begin(), wall.end());
        return wall;
    };
    const auto emptyStart = coldStart(empty.path());
    const auto bigStart = coldStart(big.path());
    const auto session = runChild({QStringLiteral("session"), big.path(), QStringLiteral("big")});

    auto median = [](const std::vector<double> &v) { return v[v.size() / 2]; };
    std::printf("\nchat screen, Release, %d runs each (median, min..max)\n", runs);
    std::printf("cold start to first frame, empty store          %7.0f ms  (%.0f..%.0f)   goal <= 400\n", median(emptyStart),
                emptyStart.front(), emptyStart.back());
    std::printf("cold start to first frame, 200 conv / 20k msgs  %7.0f ms  (%.0f..%.0f)   goal <= 600   ratio to empty %.2f\n",
                median(bigStart), bigStart.front(), bigStart.back(), median(bigStart) / median(emptyStart));
    std::printf("memory idle after start (20k-message store)     private %5.1f MB   total RSS %5.1f MB   goal private <= 70\n",
                session.value("idle-private"), session.value("idle-rss"));
    std::printf("1,000-message conversation open, scrolled end to end (%.0f screens)\n"
                "                                                private %5.1f MB   total RSS %5.1f MB   goal private <= 130\n",
                session.value("scrolled-screens"), session.value("scrolled-private"), session.value("scrolled-rss"));
    std::printf("select the %.0f-message conversation to its first frame  %7.1f ms   goal <= 100\n",
                session.value("selected-messages"), session.value("select-frame"));
    for (const int kb : {1, 48})
        std::printf("streamed reply of %2d KB (%4.0f pieces of 200 chars): store+model+delegates %.3f ms, piece to frame %.3f ms (last quarter %.3f ms)\n",
                    kb, session.value(QStringLiteral("stream-%1-pieces").arg(kb)), session.value(QStringLiteral("stream-%1-store").arg(kb)),
                    session.value(QStringLiteral("stream-%1-frame").arg(kb)),
                    session.value(QStringLiteral("stream-%1-frame-last").arg(kb)));
    std::printf("48 KB / 1 KB per piece to frame: %.2f   goal <= 4 ms a piece, flat\n",
                session.value("stream-48-frame-last") / std::max(0.001, session.value("stream-1-frame")));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();
    if (args.value(0) == QLatin1String("start") || args.value(0) == QLatin1String("session")) {
        QGuiApplication app(argc, argv);
        QGuiApplication::setApplicationName(QStringLiteral("Tessary"));
        QQuickStyle::setStyle(QStringLiteral("Material"));
        registerBundledFonts();
        return args[0] == QLatin1String("start") ? childStart(args.value(1)) : childSession(args.value(1), args.value(2));
    }
    QCoreApplication app(argc, argv);
    return parent(std::max(1, args.value(0, QStringLiteral("5")).toInt()));
}
