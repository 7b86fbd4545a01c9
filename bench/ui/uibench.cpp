// The chat screen's start, memory and streaming figures, each child process a real start of the
// window (the same frame, controllers and QML as the app) over a store made for the run.
//
//   bench_ui [RUNS]          the parent: makes the stores, runs the children, prints the table
//   bench_ui start DIR       a child: starts over DIR, prints "first-frame MS" and quits
//   bench_ui make DIR        makes the 20,000-message store in DIR (to profile a child over it)
//   bench_ui skeleton        a child: a window of the same toolkit and style with none of ours,
//                            prints "first-frame MS" and quits (the floor of a start)
//   bench_ui session DIR ID  a child: starts, then memory idle, selecting conversation ID, memory
//                            after scrolling it end to end, and streamed pieces of 1 KB and 48 KB
//                            replies into it

#include "desktop/appframe.h"
#include "desktop/graphicswarmup.h"
#include "desktop/memorytrim.h"
#include "base/blockingwait.h"
#include "chat/conversationcontroller.h"
#include "chat/conversationentries.h"
#include "llm/llmcontroller.h"
#include "storage/startup.h"
#include "storage/startup.h"
#include "ui/assets/bundledfonts.h"
#include "desktop/windowmodules.h"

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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

using namespace tessary;
using namespace tessary::ui;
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
    // A user who has chosen a model: the chat column is shown (without one only the
    // configuration hint is). Its address is never asked: nothing is sent in the benchmark.
    LlmConfig model;
    model.name = QStringLiteral("local");
    model.model = QStringLiteral("bench-model");
    model.provider = QStringLiteral("openai");
    model.apiKey = QStringLiteral("sk-bench");
    model.url = QStringLiteral("http://127.0.0.1:9");
    LlmState llm;
    llm.configs = {model};
    llm.selected = model;
    llm.guest = false;
    blockUntilDone(
        started.storage->write(QLatin1String(LlmController::storeKey), llm.toJson()), std::chrono::minutes(2));
    // As the conversation store lays itself out: the list in one entry, each message in its own.
    // Written together: the store batches waiting values into one synced append.
    std::vector<QCoro::Task<>> writes;
    writes.push_back(
        started.storage->write(conversationentries::listKey, conversationentries::listJson(state.conversations)));
    for (qsizetype i = 0; i < state.allMessages.size(); ++i)
        writes.push_back(
            started.storage->write(conversationentries::messageKey(quint64(i)), state.allMessages[i].toJson()));
    for (auto &write : writes)
        blockUntilDone(std::move(write), std::chrono::minutes(2));
    finishPendingWrites(*started.storage);
}

// The app's start, as main() makes it.
struct Window
{
    // `marks` gets the time since `since` after each step of the start: the engine made (its QML
    // read from then on) and the store opened, the controllers made, the QML loaded.
    explicit Window(const QString &dir, const QElapsedTimer *since = nullptr, std::vector<double> *marks = nullptr)
    {
        engine = std::make_unique<QQmlApplicationEngine>();
        AppFrame::startLoadingWindow(*engine); // as main() does
        started = prepareStoreBlocking(optionsFor(dir));
        storeOpened = since ? double(since->nsecsElapsed()) / 1e6 : 0;
        frame.emplace(started.storage.get());
        if (marks) {
            marks->push_back(storeOpened);
            marks->push_back(double(since->nsecsElapsed()) / 1e6);
        }
        returnFreedMemory(); // as main() does
        registerBundledFonts();
        window = frame->loadWindow(*engine, started.notices);
        if (marks)
            marks->push_back(double(since->nsecsElapsed()) / 1e6);
        if (!window)
            qFatal("the main window could not be created");
    }
    ~Window() { finishPendingWrites(*started.storage); }

    // Runs the event loop until the next frame is on screen; the time it took. `guiMs` gets the
    // processor time the GUI thread spent meanwhile: the change, the items' polish and its part
    // of the scene graph's synchronisation, but not the waits for the render thread, which
    // draws the frame on its own and paces frames to the display's refresh.
    double untilFrame(const std::function<void()> &change = {}, double *guiMs = nullptr)
    {
        QEventLoop loop;
        const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        const double cpuStart = threadCpuMs();
        const auto start = SteadyClock::now();
        if (change)
            change();
        window->update();
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(connection);
        if (guiMs)
            *guiMs = threadCpuMs() - cpuStart;
        return msSince(start);
    }

    static double threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    StartedStore started;
    double storeOpened = 0;
    std::optional<AppFrame> frame;
    // Made first (its QML loads while the store opens) and destroyed first (its window sees the
    // frame's view objects).
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
};

// Started first thing in main(), for the start's steps.
QElapsedTimer sinceMain;

int childStart(const QString &dir, double appMade)
{
    std::vector<double> marks;
    Window w(dir, &sinceMain, &marks);
    // Written on the render thread as the frame is swapped: what runs on the GUI thread after it
    // (the stored messages, read once the window shows) is timed on its own.
    std::atomic<bool> shown = false;
    std::atomic<double> shownAt = 0;
    QObject::connect(
        w.window, &QQuickWindow::frameSwapped, w.window,
        [&] {
            if (shown.exchange(true))
                return;
            shownAt = double(sinceMain.nsecsElapsed()) / 1e6;
            std::printf("app-made %.1f\nstore-opened %.1f\ncontrollers-made %.1f\nqml-loaded %.1f\nfirst-frame %.1f\n",
                appMade, marks[0], marks[1], marks[2], shownAt.load());
            std::fflush(stdout);
        },
        Qt::DirectConnection);
    // Queued after the frame's own follow-up, which the frame connected first.
    QObject::connect(
        w.window, &QQuickWindow::frameSwapped, qApp,
        [&] {
            std::printf("messages-read %.1f\n", double(sinceMain.nsecsElapsed()) / 1e6 - shownAt.load());
            std::fflush(stdout);
            QCoreApplication::quit();
        },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    return QCoreApplication::exec();
}

// What the chat screen is made of, in the same toolkit and style, and nothing of ours: a tool bar
// with buttons and a title, a drawer of swipe rows, an empty list, a multi-line field and a round
// button.
const char skeletonQml[] = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
ApplicationWindow {
    width: 1100; height: 760; visible: true; title: "Skeleton"
    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            ToolButton { text: "\u2630" }
            Label { text: "Skeleton"; font.bold: true; Layout.fillWidth: true }
            ToolButton { text: "\u2699" }
        }
    }
    Drawer {
        width: 340; height: parent.height
        ListView { anchors.fill: parent; model: 3; delegate: SwipeDelegate { width: ListView.view.width; text: "Row " + index } }
    }
    ColumnLayout {
        anchors.fill: parent
        ListView { Layout.fillWidth: true; Layout.fillHeight: true; model: 0 }
        RowLayout {
            Layout.margins: 16
            TextArea { Layout.fillWidth: true; placeholderText: "Type a message" }
            RoundButton { text: ">" }
        }
    }
}
)";

// A child: the skeleton's start to its first frame, as a floor for the app's.
int childSkeleton()
{
    QQmlApplicationEngine engine;
    engine.loadData(skeletonQml);
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        qFatal("the skeleton window could not be created");
    std::atomic<bool> shown = false;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            if (shown.exchange(true))
                return;
            std::printf("first-frame %.1f\n", double(sinceMain.nsecsElapsed()) / 1e6);
            std::fflush(stdout);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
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

int countItems(QQuickItem *item, const QString &name)
{
    int count = item->objectName() == name ? 1 : 0;
    for (QQuickItem *child : item->childItems())
        count += countItems(child, name);
    return count;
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

    ConversationController &conversations = w.frame->conversations();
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
    std::printf("select-bubbles %d\n", countItems(list, QStringLiteral("bubble")));
    // Figures of a list nobody sees (no model chosen) would leave out drawing the bubbles.
    if (!list->isVisible())
        qFatal("the message list is not shown");
    // Scrolled as a reader holding the scroll bar: the list's follower then keeps the place
    // instead of bringing the newest message back (a list without one has nothing to tell).
    QObject *follower = nullptr;
    for (QObject *child : list->parent()->findChildren<QObject *>())
        if (child->metaObject()->indexOfMethod("setScrolling(bool)") >= 0)
            follower = child;
    if (follower)
        QMetaObject::invokeMethod(follower, "setScrolling", Q_ARG(bool, true));
    int screens = 0;
    while (!list->property("atYBeginning").toBool() && screens < 5000) {
        w.untilFrame([&] { list->setProperty("contentY", list->property("contentY").toReal() - list->height()); });
        ++screens;
    }
    if (follower)
        QMetaObject::invokeMethod(follower, "setScrolling", Q_ARG(bool, false));
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    w.untilFrame();
    const Memory scrolled = memoryNow();
    std::printf("scrolled-screens %d\nscrolled-private %.1f\nscrolled-rss %.1f\n", screens, scrolled.privateMb, scrolled.rssMb);

    // What a frame costs when nothing changed: drawing the window, the floor of every figure
    // to the frame below.
    {
        std::vector<double> frames;
        for (int i = 0; i < 21; ++i)
            frames.push_back(w.untilFrame());
        std::sort(frames.begin(), frames.end());
        std::printf("idle-frame %.3f\n", frames[frames.size() / 2]);
    }

    // A reply streamed into the open conversation: each piece stored as the engine stores it.
    for (const int totalKb : {1, 48}) {
        const QString replyId = QStringLiteral("reply-%1").arg(totalKb);
        const QString unit = QStringLiteral("Streaming words of a long answer, ");
        const int pieceChars = 200; // what the engine stores per save while the reply streams
        const int pieces = totalKb * 1024 / pieceChars;
        QString content;
        std::vector<double> store;
        std::vector<double> gui;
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
            double guiMs = 0;
            frame.push_back(w.untilFrame(
                [&] {
                    const auto start = SteadyClock::now();
                    conversations.send(SaveMessage{selected, message});
                    sendMs = msSince(start);
                },
                &guiMs));
            store.push_back(sendMs);
            gui.push_back(guiMs);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        std::vector<double> lastQuarter(frame.end() - frame.size() / 4, frame.end());
        std::vector<double> guiLastQuarter(gui.end() - gui.size() / 4, gui.end());
        std::printf("stream-%d-pieces %d\nstream-%d-store %.3f\nstream-%d-gui %.3f\nstream-%d-gui-last %.3f\n"
                    "stream-%d-frame %.3f\nstream-%d-frame-last %.3f\n",
            totalKb, pieces, totalKb, median(store), totalKb, median(gui), totalKb,
            median(guiLastQuarter.empty() ? gui : guiLastQuarter), totalKb, median(frame), totalKb,
            median(lastQuarter.empty() ? frame : lastQuarter));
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

    // The wall time from starting the process to its first line (its first frame), and the
    // medians of the steps the child timed from the start of main().
    struct Starts
    {
        std::vector<double> wall;
        QMap<QString, double> steps;
    };
    // The kinds of start take turns, so that a slower spell of the machine falls on all alike.
    auto coldStarts = [&](const std::vector<QStringList> &kinds) {
        std::vector<Starts> all(kinds.size());
        std::vector<QMap<QString, std::vector<double>>> steps(kinds.size());
        for (int i = 0; i < runs; ++i) {
            for (size_t k = 0; k < kinds.size(); ++k) {
                double ms = 0;
                const auto values = runChild(kinds[k], &ms);
                all[k].wall.push_back(ms);
                for (auto it = values.begin(); it != values.end(); ++it)
                    steps[k][it.key()].push_back(it.value());
            }
        }
        for (size_t k = 0; k < kinds.size(); ++k) {
            std::sort(all[k].wall.begin(), all[k].wall.end());
            for (auto it = steps[k].begin(); it != steps[k].end(); ++it) {
                std::sort(it->begin(), it->end());
                all[k].steps.insert(it.key(), (*it)[it->size() / 2]);
            }
        }
        return all;
    };
    const std::vector<Starts> starts = coldStarts(
        {{QStringLiteral("start"), empty.path()}, {QStringLiteral("skeleton")}, {QStringLiteral("start"), big.path()}});
    const Starts &emptyStarts = starts[0];
    const Starts &skeletonStarts = starts[1];
    const Starts &bigStarts = starts[2];
    const auto &emptyStart = emptyStarts.wall;
    const auto &bigStart = bigStarts.wall;
    const auto session = runChild({QStringLiteral("session"), big.path(), QStringLiteral("big")});

    auto median = [](const std::vector<double> &v) { return v[v.size() / 2]; };
    std::printf("\nchat screen, Release, %d runs each (median, min..max)\n", runs);
    std::printf("cold start to first frame, empty store          %7.0f ms  (%.0f..%.0f)   goal <= 400\n", median(emptyStart),
                emptyStart.front(), emptyStart.back());
    std::printf("cold start to first frame, 200 conv / 20k msgs  %7.0f ms  (%.0f..%.0f)   goal <= 600   ratio to empty %.2f\n",
                median(bigStart), bigStart.front(), bigStart.back(), median(bigStart) / median(emptyStart));
    std::printf("toolkit floor: a window of the same toolkit and style, none of ours  %5.0f ms  (%.0f..%.0f)   empty store / it %.2f\n",
                median(skeletonStarts.wall), skeletonStarts.wall.front(), skeletonStarts.wall.back(),
                median(emptyStart) / median(skeletonStarts.wall));
    for (const auto *starts : {&emptyStarts, &bigStarts}) {
        const QMap<QString, double> &at = starts->steps;
        const double wall = median(starts->wall);
        std::printf("  %s: before main %.0f, application %.0f, engine and store %.0f, controllers %.0f, QML %.0f, first "
                    "frame %.0f ms; then the stored messages read in %.0f ms\n",
            starts == &emptyStarts ? "empty" : "20k  ", wall - at.value("first-frame"), at.value("app-made"),
            at.value("store-opened") - at.value("app-made"), at.value("controllers-made") - at.value("store-opened"),
            at.value("qml-loaded") - at.value("controllers-made"), at.value("first-frame") - at.value("qml-loaded"),
            at.value("messages-read"));
    }
    std::printf("memory idle after start (20k-message store)     private %5.1f MB   total RSS %5.1f MB   goal private <= 70\n",
                session.value("idle-private"), session.value("idle-rss"));
    std::printf("1,000-message conversation open, scrolled end to end (%.0f screens)\n"
                "                                                private %5.1f MB   total RSS %5.1f MB   goal private <= 130\n",
                session.value("scrolled-screens"), session.value("scrolled-private"), session.value("scrolled-rss"));
    std::printf(
        "select the %.0f-message conversation to its first frame  %7.1f ms   goal <= 100   (%.0f bubbles made)\n",
        session.value("selected-messages"), session.value("select-frame"), session.value("select-bubbles"));
    for (const int kb : {1, 48}) {
        auto value = [&](const char *name) {
            return session.value(QStringLiteral("stream-%1-%2").arg(kb).arg(QLatin1String(name)));
        };
        std::printf("streamed reply of %2d KB (%4.0f pieces of 200 chars): store+model+delegates %.3f ms, GUI thread "
                    "%.3f ms (last quarter %.3f), piece to frame %.3f ms (last quarter %.3f)\n",
            kb, value("pieces"), value("store"), value("gui"), value("gui-last"), value("frame"), value("frame-last"));
    }
    std::printf("a frame with nothing changed (drawing the window): %.3f ms\n", session.value("idle-frame"));
    std::printf(
        "48 KB (last quarter) / 1 KB per piece, GUI thread: %.2f, to frame: %.2f   goal <= 4 ms a piece, flat\n",
        session.value("stream-48-gui-last") / std::max(0.001, session.value("stream-1-gui")),
        session.value("stream-48-frame-last") / std::max(0.001, session.value("stream-1-frame")));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    sinceMain.start();
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();
    if (args.value(0) == QLatin1String("make") && args.size() == 2) {
        QCoreApplication app(argc, argv);
        makeStore(args[1], 200, 20000, 1000);
        return 0;
    }
    if (args.value(0) == QLatin1String("skeleton")) {
        QGuiApplication app(argc, argv);
        QQuickStyle::setStyle(QStringLiteral("Material"));
        return childSkeleton();
    }
    if (args.value(0) == QLatin1String("start") || args.value(0) == QLatin1String("session")) {
        QGuiApplication app(argc, argv);
        QGuiApplication::setApplicationName(QStringLiteral("Tessary"));
        QQuickStyle::setStyle(QStringLiteral("Material"));
        const GraphicsWarmUp graphics; // as main() does
        const double appMade = double(sinceMain.nsecsElapsed()) / 1e6;
        return args[0] == QLatin1String("start") ? childStart(args.value(1), appMade)
                                                 : childSession(args.value(1), args.value(2));
    }
    QCoreApplication app(argc, argv);
    return parent(std::max(1, args.value(0, QStringLiteral("5")).toInt()));
}
