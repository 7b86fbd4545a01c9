// GUI-thread time per streamed update of a reply drawn as blocks, against the naive floor of the
// whole reply as one rich-text item, measured in the same run and window; the latency of the
// first formula (engine load included) and of later ones. Also writes screenshots of a reply
// holding every block kind in both themes (--screenshots DIR).
//
// Run under a real window system so that rendering happens on its own thread, e.g.
//   xvfb-run -a build/release/tests/ui/rendering/bench_render -platform xcb

#include "ui/rendering/blocklistmodel.h"
#include "ui/rendering/blockparser.h"
#include "ui/assets/bundledfonts.h"
#include "clipboard.h"
#include "linkopener.h"
#include "mathrenderer.h"
#include "sampletext.h"
#include "textengines.h"

#include <QCommandLineParser>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QQuickStyle>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

// The QML modules are linked in statically, and these macros pull in their plugins, which the
// linker could otherwise drop; the imports in the scene would then fail. They have to stay outside
// any namespace.
Q_IMPORT_QML_PLUGIN(Tessary_Ui_AssetsPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_RenderingPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_TextEnginesPlugin)

using namespace tessary::ui;

namespace {

// Holds both ways of drawing a reply, and the naive property decides which one is visible. Both
// keep the end of a long reply in view, as a chat does: at a height of 2000 in the 900 high
// window, y is 900 - 2000 - 20 = -1120, which puts the bottom edge at 880. main() finds the
// standing message by its objectName and has to supply the required properties at creation.
const char *sceneQml = R"(
import QtQuick
import Tessary.Ui.Common
import Tessary.Ui.Rendering
import Tessary.Ui.TextEngines

Window {
    id: window
    required property LinkOpener linkOpener
    required property Clipboard clipboard
    required property TextEngines engines
    property bool naive: false
    property string naiveHtml: ""
    property alias dark: sceneTheme.dark
    width: 760
    height: 900
    color: sceneTheme.background

    Theme.current: Theme { id: sceneTheme }

    // A message as a bubble makes one when a conversation is shown.
    function makeMessage(text) {
        return messageFactory.createObject(window.contentItem, { content: text });
    }

    Component {
        id: messageFactory
        MessageContent {
            x: 30
            y: 20
            width: 700
            linkOpener: window.linkOpener
            clipboard: window.clipboard
            engines: window.engines
        }
    }

    MessageContent {
        id: message
        objectName: "message"
        visible: !window.naive
        x: 30
        width: 700
        y: Math.min(20, window.height - height - 20)
        linkOpener: window.linkOpener
        clipboard: window.clipboard
        engines: window.engines
    }

    TextEdit {
        visible: window.naive
        x: 30
        width: 700
        y: window.height - height - 20
        textFormat: TextEdit.RichText
        readOnly: true
        wrapMode: TextEdit.Wrap
        color: sceneTheme.textOnSurface
        font: message.font
        text: window.naiveHtml
    }
}
)";

// CPU time of the calling thread alone. Time spent blocked waiting for a frame adds nothing, nor
// does work on a separate render thread.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Lets the window polish, synchronise and render the change; false if no frame came.
bool waitForFrame(QQuickWindow *window)
{
    QEventLoop loop;
    bool swapped = false;
    // frameSwapped can be emitted on the render thread. The queued connection brings the lambda to
    // this thread, so the flag and the loop are touched from here only.
    auto connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, &loop,
        [&] {
            swapped = true;
            loop.quit();
        },
        Qt::QueuedConnection);
    // Ends the wait after a second if the window is not being drawn. The loop is the timer's
    // context, so a timer still pending when this returns dies with it.
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    // Asks for a frame even if the change made nothing dirty; without it such an update would sit
    // out the whole timeout.
    window->requestUpdate();
    loop.exec();
    QObject::disconnect(connection);
    return swapped;
}

// The whole reply as one rich-text document, the way one rich-text item would show it.
QString wholeHtml(const QString &content)
{
    QString html;
    // Parses the whole text on every call, so the cost of an update grows with the reply. Code and
    // formulas are put in as escaped source, while other blocks bring ready HTML.
    for (const Block &b : contentBlocks(content)) {
        if (b.kind == BlockKind::Code || b.kind == BlockKind::Math)
            html += QStringLiteral("<pre>") + escapeHtml(b.text) + QStringLiteral("</pre>");
        else if (b.kind == BlockKind::Rule)
            html += QStringLiteral("<hr />");
        else
            html += b.html;
    }
    return html;
}

struct Figures
{
    double mean = 0; // ms per update over the whole stream
    double tail = 0; // ms per update over its last fifth, near the full length
    // Number of updates made, including those for which no frame came in time.
    int frames = 0;
};

// Feeds the reply in growing prefixes to one of the two views and times each step up to its frame.
// Both views are emptied first and a frame is awaited, so clearing away the previous run is not
// counted.
Figures stream(QQuickWindow *window, QObject *message, BlockListModel *model, const QString &reply, bool naive, int piece)
{
    window->setProperty("naive", naive);
    message->setProperty("content", QString());
    window->setProperty("naiveHtml", QString());
    waitForFrame(window);
    std::vector<double> times;
    // Runs one step past the last full piece so that the remainder is shown too. With 1024
    // characters and pieces of 20, end goes from 20 to 1040, which is 52 updates, and left(1040)
    // returns the whole reply.
    for (qsizetype end = piece; end < reply.size() + piece; end += piece) {
        const QString shown = reply.left(end);
        const double start = threadCpuMs();
        if (naive) {
            // Building the HTML is part of the timed update, as parsing is for the blocks.
            window->setProperty("naiveHtml", wholeHtml(shown));
        } else {
            message->setProperty("content", shown);
            // Flushed inside the timed stretch, so that the model's work on the new text counts
            // towards this update and not a later one.
            model->flush();
        }
        const bool framed = waitForFrame(window);
        // Read after the frame, so polishing and synchronising on this thread are included.
        times.push_back(threadCpuMs() - start);
        if (!framed)
            std::fprintf(stderr, "no frame after an update\n");
    }
    Figures f;
    f.frames = int(times.size());
    double sum = 0;
    for (double t : times)
        sum += t;
    f.mean = sum / double(times.size());
    // The last fifth, but at least one update: of 52 updates, 52 / 5 = 10 are averaged, indices 42
    // to 51; of 3 updates, only the last.
    const size_t from = times.size() - std::max<size_t>(1, times.size() / 5);
    double tailSum = 0;
    for (size_t i = from; i < times.size(); ++i)
        tailSum += times[i];
    f.tail = tailSum / double(times.size() - from);
    return f;
}

// Puts the pointer over the message, where a reader's often rests, or outside the window. Qt
// delivers the pointer's position again to the items under the window's root after every frame
// in which an item changed, but only while the pointer is inside the window.
void placePointer(QQuickWindow *window, bool over)
{
    // The point (380, 450) is the middle of the 760 by 900 window. The other one lies 100 pixels
    // beyond its right edge.
    QCursor::setPos(window->screen(), over ? window->mapToGlobal(QPoint(380, 450)) : window->mapToGlobal(QPoint(window->width() + 100, 10)));
    QElapsedTimer settle;
    settle.start();
    // Handles events for 200 ms, so that the move and what it sets off are over before the next
    // measurement.
    while (settle.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// GUI-thread CPU milliseconds to create a message holding `text` and show its first frame, the
// mean over `count` messages, each destroyed before the next.
double creationMs(QQuickWindow *window, QQuickItem *message, const QString &text, int count)
{
    // The standing message is hidden, and a frame awaited, so that drawing it does not mix with
    // the new messages; it is shown again at the end.
    message->setVisible(false);
    waitForFrame(window);
    double total = 0;
    for (int i = 0; i < count; ++i) {
        const double start = threadCpuMs();
        QVariant made;
        // makeMessage is a QML function without declared types, so its argument and its result
        // both have to pass as QVariant.
        QMetaObject::invokeMethod(window, "makeMessage", Q_RETURN_ARG(QVariant, made), Q_ARG(QVariant, text));
        waitForFrame(window);
        total += threadCpuMs() - start;
        auto *item = made.value<QQuickItem *>();
        if (!item) {
            std::fprintf(stderr, "no message made\n");
            break;
        }
        // Deleted once the time has been added up, with another frame to follow, so neither the
        // removal nor its redraw counts towards the next message.
        delete item;
        waitForFrame(window);
    }
    message->setVisible(true);
    return total / count;
}

// Wall-clock milliseconds from asking for a formula to having its image.
double formulaLatency(tessary::ui::MathRenderer *math, const QString &tex)
{
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    QEventLoop loop;
    // The coroutine uses the locals by reference after it resumes, so this function must not
    // return before it has finished. The named lambda holds those references and has to live as
    // long.
    auto render = [&]() -> QCoro::Task<> {
        const tessary::ui::MathImage image = co_await math->render({tex, false, QColor(0x20, 0x1a, 0x1c), 15, 1});
        if (!image.error.isEmpty())
            std::fprintf(stderr, "formula failed: %s\n", qPrintable(image.error));
        done = true;
        loop.quit();
    };
    render();
    // The task starts running at once and can finish before render() returns, as a cached formula
    // may. quit() has no effect on a loop that is not running yet, so entering it then would wait
    // for ever.
    if (!done)
        loop.exec();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

// Sets up one scene, then either writes the screenshots and stops, or measures formulas, message
// creation and streaming in that order. Returns 1 if the scene cannot be created or lacks its
// message or model.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // Has to come before any QML using Qt Quick Controls is loaded, since the style cannot be
    // changed afterwards.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    tessary::ui::registerBundledFonts();
    QCommandLineParser options;
    options.addHelpOption();
    options.addOption({QStringLiteral("screenshots"), QStringLiteral("Write screenshots to <dir> and stop."), QStringLiteral("dir")});
    options.addOption({QStringLiteral("no-floor"), QStringLiteral("Leave out the naive floor (when profiling).")});
    options.addOption({QStringLiteral("sizes"), QStringLiteral("Reply sizes in KB, comma-separated."), QStringLiteral("sizes"),
        QStringLiteral("1,4,12,24,48")});
    options.process(app);

    // Declared before the QML engine and the root object so that it is destroyed after them; the
    // scene holds plain pointers to it, as it does to the link opener and the clipboard.
    tessary::ui::TextEngines engines;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("math"), engines.createMathImageProvider());
    QQmlComponent component(&engine);
    component.setData(sceneQml, QUrl(QStringLiteral("qrc:/bench/Scene.qml")));
    LinkOpener linkOpener([](const QUrl &) { return true; });
    Clipboard clipboard;
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{QStringLiteral("linkOpener"), QVariant::fromValue(&linkOpener)}, {QStringLiteral("clipboard"), QVariant::fromValue(&clipboard)},
            {QStringLiteral("engines"), QVariant::fromValue(&engines)}}));
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    window->show();
    auto *message = window->findChild<QQuickItem *>(QStringLiteral("message"));
    // Found by type, so this has to happen while the standing message is the only one in the
    // scene.
    auto *model = window->findChild<BlockListModel *>();
    if (!message || !model) {
        std::fprintf(stderr, "no message or block model in the scene\n");
        return 1;
    }

    if (options.isSet(QStringLiteral("screenshots"))) {
        const QString dir = options.value(QStringLiteral("screenshots"));
        QDir().mkpath(dir);
        window->setHeight(1500);
        message->setProperty("content", tessary::bench::everyBlockKind());
        for (bool dark : {false, true}) {
            window->setProperty("dark", dark);
            QElapsedTimer settle;
            settle.start();
            // Handles events for 8 seconds per theme before grabbing, because highlighting and
            // formulas arrive asynchronously and nothing here signals that the last one is in.
            while (settle.elapsed() < 8000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            const QString file = dir + (dark ? QStringLiteral("/blocks-dark.png") : QStringLiteral("/blocks-light.png"));
            window->grabWindow().save(file);
            std::printf("%s\n", qPrintable(file));
        }
        return 0;
    }

    // Before anything else loads the formula engine.
    const double first = formulaLatency(engines.math(), QStringLiteral("\\frac{a}{b}"));
    const double next = formulaLatency(engines.math(), QStringLiteral("\\sum_{i=1}^{n} i^2"));
    // The same text as the first request, and formulaLatency() fixes the other arguments, so this
    // one can come from the cache.
    const double cached = formulaLatency(engines.math(), QStringLiteral("\\frac{a}{b}"));
    std::printf("formula latency, ms: first %.1f (engine load included), next %.1f, cached %.3f\n", first, next, cached);

    const QString typical = tessary::bench::typicalReply();
    creationMs(window, message, typical, 5); // warm: types loaded, highlighter started
    std::printf("create a message of %lld characters with a code block and show it: %.2f ms (GUI-thread CPU, mean of 20)\n",
        qlonglong(typical.size()), creationMs(window, message, typical, 20));

    model->setInterval(std::chrono::milliseconds(0));
    constexpr int piece = 20;
    std::printf("GUI-thread CPU time per streamed update (%d-character pieces), ms; window %dx%d\n", piece, window->width(),
        window->height());
    std::printf("pointer over the message; \"away\": outside the window\n");
    std::printf("%8s %8s %12s %12s %12s %12s %12s %10s\n", "reply", "updates", "blocks", "blocks@end", "away@end", "naive",
        "naive@end", "naive/ours");
    double oneKb = 0;
    double last = 0;
    double oneKbAway = 0;
    double lastAway = 0;
    for (const QString &size : options.value(QStringLiteral("sizes")).split(QLatin1Char(','))) {
        const int kb = size.toInt();
        const QString reply = tessary::bench::mixedReply(kb * 1024);
        placePointer(window, false);
        const Figures away = stream(window, message, model, reply, false, piece);
        placePointer(window, true);
        const Figures ours = stream(window, message, model, reply, false, piece);
        // Without the floor, the naive columns print 0 and 1 and the last column is 1 /
        // blocks@end; none of the three is a measurement.
        const Figures naive = options.isSet(QStringLiteral("no-floor")) ? Figures{0, 1, 0} : stream(window, message, model, reply, true, piece);
        std::printf("%6d KB %8d %12.3f %12.3f %12.3f %12.3f %12.3f %10.1f\n", kb, ours.frames, ours.mean, ours.tail, away.tail,
            naive.mean, naive.tail, naive.tail / ours.tail);
        if (kb == 1) {
            oneKb = ours.tail;
            oneKbAway = away.tail;
        }
        // Overwritten on every pass, so the size listed last counts as the largest; list the sizes
        // in ascending order.
        last = ours.tail;
        lastAway = away.tail;
    }
    // Printed only if 1 KB was among the sizes. A ratio of 1.00 means an update costs the same at
    // the end of a long reply as of a short one; 0.6 ms against 0.5 ms gives 1.20.
    if (oneKb > 0)
        std::printf("flatness: largest/1 KB (at the end of the stream) = %.2f; pointer away: %.2f\n", last / oneKb, lastAway / oneKbAway);
    return 0;
}
