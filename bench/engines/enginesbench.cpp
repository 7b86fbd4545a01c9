// Script engine figures: highlight.js and MathJax in our worker's QJSEngine against the same
// bundles under Node, from one run. Usage: bench_engines <node> <scripts dir> <peer.mjs>

#include "codehighlighter.h"
#include "mathrenderer.h"
#include "support/coroutinetest.h"
#include "textengines.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace tessary;
using namespace tessary::ui;

namespace {

// Works on its own copy, so sorting leaves the caller's samples in the order they were taken. An
// even count gives the upper of the two middle values: 40 samples yield index 20, the 21st
// smallest. No samples at all give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Wall-clock time of one call. The work has to wait for its own result before it returns, since
// anything still pending then is not counted.
template<typename Work>
double millis(Work work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

// Distinct snippets (so none is cached) of about 25 lines in common languages.
QJsonArray snippets()
{
    // Each entry is the language, a bar, then the code. Only the first bar separates, because the
    // code is taken as everything after it, so a body may hold further bars.
    const QStringList bodies = {
        QStringLiteral("python|def total(items, rate=0.2):\n    \"\"\"Sum with tax.\"\"\"\n    result = 0\n    for item in items:\n        if item.price > 0:\n            result += item.price * (1 + rate)  # taxed\n    return round(result, 2)\n"),
        QStringLiteral("cpp|#include <vector>\ntemplate <typename T>\nT total(const std::vector<T> &items) {\n    T sum{};\n    for (const auto &item : items) // every item\n        sum += item * 2;\n    return sum;\n}\n"),
        QStringLiteral("javascript|export async function load(url, { retries = 3 } = {}) {\n  for (let i = 0; i < retries; ++i) {\n    const reply = await fetch(url);\n    if (reply.ok) return reply.json(); // done\n  }\n  throw new Error(`failed: ${url}`);\n}\n"),
        QStringLiteral("rust|fn main() -> Result<(), String> {\n    let mut v: Vec<u32> = Vec::new();\n    for i in 0..10 { v.push(i * i); }\n    println!(\"{:?}\", v); // squares\n    Ok(())\n}\n"),
        QStringLiteral("bash|#!/bin/sh\nfor f in *.txt; do\n  if [ -s \"$f\" ]; then\n    echo \"$f has $(wc -l < \"$f\") lines\" # count\n  fi\ndone\n"),
    };
    QJsonArray out;
    // Five bodies in turn, so each language comes up eight times. Entry 7 is 7 % 5 = 2, the
    // JavaScript body, ending in the line "// 7".
    for (int i = 0; i < 40; ++i) {
        const QString entry = bodies[i % bodies.size()];
        const QString language = entry.section(QLatin1Char('|'), 0, 0);
        const QString body = entry.section(QLatin1Char('|'), 1);
        // The number goes into the last line alone, so percent signs in a body are left as they
        // are. The Python body has 7 lines, which makes 7 * 3 + 1 = 22.
        out.append(QJsonObject{{QStringLiteral("language"), language},
                               {QStringLiteral("code"), body.repeated(3) + QStringLiteral("// %1\n").arg(i)}});
    }
    return out;
}

QJsonArray formulas()
{
    const QStringList shapes = {
        QStringLiteral("\\frac{a_{%1}+b}{c^2}"),
        QStringLiteral("\\sum_{i=1}^{%1} i^2 = \\frac{n(n+1)(2n+1)}{6}"),
        QStringLiteral("\\begin{pmatrix} %1 & b \\\\ c & d \\end{pmatrix}"),
        QStringLiteral("\\int_0^{%1} e^{-x^2}\\,dx"),
        QStringLiteral("\\sqrt{x^2 + y^{%1}}"),
    };
    QJsonArray out;
    // The number runs from 2 to 26 and no shape meets the same number twice, so all 25 formulas
    // differ. A repeated one would bring a cached time into the figure for new formulas.
    for (int i = 0; i < 25; ++i)
        out.append(shapes[i % shapes.size()].arg(i + 2));
    return out;
}

} // namespace

// Measures our engines first, then has Node do the same work in a child process, and prints the
// table only once both sides have figures. Returns 2 for wrong arguments and 1 if the input file
// cannot be written or Node fails.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: bench_engines <node> <scripts dir> <peer.mjs>\n");
        return 2;
    }
    // Built once and used for both sides; the ratios mean something only while the two engines get
    // identical input.
    const QJsonArray codes = snippets();
    const QJsonArray texs = formulas();
    const QColor colour(QStringLiteral("#1d1b20"));

    // Highlighting: the first snippet on a fresh worker includes loading highlight.js.
    double highlightFirst = 0;
    std::vector<double> highlightEach;
    std::vector<double> highlightGuiCall;
    {
        // Lives only for this block. The small snippet has to run before the loop, so that the
        // load time stays out of the per-snippet samples.
        TextEngines engines;
        highlightFirst = millis([&] {
            test::runTask(engines.highlighter()->highlight(QStringLiteral("python"), QStringLiteral("x = 1")));
        });
        for (const QJsonValue &entry : codes) {
            const QString language = entry[QStringLiteral("language")].toString();
            const QString code = entry[QStringLiteral("code")].toString();
            // Kept outside the inner timing so that starting the request and waiting for it can be
            // timed apart. The inner sample ends when highlight() returns its task, which is the
            // GUI thread's share; the outer one ends when the result is there.
            std::optional<QCoro::Task<std::optional<QString>>> task;
            highlightEach.push_back(millis([&] {
                highlightGuiCall.push_back(millis([&] { task.emplace(engines.highlighter()->highlight(language, code)); }));
                // An empty result is reported, but its time still goes into the samples.
                if (!test::runTask(std::move(*task)))
                    std::fprintf(stderr, "highlighting %s failed\n", qPrintable(language));
            }));
        }
    }

    // Formulas: the first includes loading MathJax; then distinct formulas; then cached ones.
    double mathFirst = 0;
    std::vector<double> mathEach;
    std::vector<double> mathCached;
    {
        // A second, fresh set of engines, so that the first formula pays for loading MathJax. That
        // formula, x, is not in the list, so the loop below starts with nothing it has already
        // asked for.
        TextEngines engines;
        mathFirst = millis([&] { test::runTask(engines.math()->render({QStringLiteral("x"), false, colour, 16, 1})); });
        for (const QJsonValue &tex : texs) {
            mathEach.push_back(millis([&] {
                const MathImage image = test::runTask(engines.math()->render({tex.toString(), true, colour, 16, 1}));
                if (!image.error.isEmpty())
                    std::fprintf(stderr, "formula failed: %s\n", qPrintable(image.error));
            }));
        }
        // Needs the loop above to have rendered every formula with exactly these arguments; change
        // one here and it becomes a different request. 20 rounds of 25 formulas give 500 samples.
        for (int round = 0; round < 20; ++round)
            for (const QJsonValue &tex : texs)
                mathCached.push_back(millis(
                    [&] { test::runTask(engines.math()->render({tex.toString(), true, colour, 16, 1})); }));
    }

    // The same bundles and inputs under Node.
    QTemporaryDir dir;
    const QString inputPath = dir.filePath(QStringLiteral("input.json"));
    QFile input(inputPath);
    if (!input.open(QIODevice::WriteOnly))
        return 1;
    input.write(QJsonDocument(QJsonObject{{QStringLiteral("snippets"), codes}, {QStringLiteral("formulas"), texs}})
                    .toJson(QJsonDocument::Compact));
    // Closed before Node starts, so that buffered data is on disk when the child reads it.
    input.close();
    QProcess node;
    // The peer script comes first because Node takes it as the program to run; the scripts
    // directory and the input path are that script's own arguments.
    node.start(args[1], {args[3], args[2], inputPath});
    // Waits at most five minutes. The wait also fails if Node could not be started, so the exit
    // code is looked at only after a finished run.
    if (!node.waitForFinished(300000) || node.exitCode() != 0) {
        std::fprintf(stderr, "node failed: %s\n", node.readAllStandardError().constData());
        return 1;
    }
    // The peer has to print one JSON object and nothing else on standard output. Text that does
    // not parse gives an empty object, and a missing figure reads as 0.
    const QJsonObject peer = QJsonDocument::fromJson(node.readAllStandardOutput()).object();
    const auto peerValue = [&](const char *name) { return peer.value(QLatin1String(name)).toDouble(); };

    const double highlightMedian = median(highlightEach);
    const double mathMedian = median(mathEach);
    std::printf("script engines: ours (Qt's engine on the worker, as the GUI thread sees it) vs the same bundle under Node\n");
    std::printf("%-46s %10s %10s %8s\n", "figure", "ours", "node", "ratio");
    // The ratio is our time over Node's: 12 ms against 4 ms prints 3.0, so above 1 we are slower.
    // Where Node's figure is 0, the ratio prints as 0 instead of dividing by it.
    const auto row = [](const char *name, double ours, double peer) {
        std::printf("%-46s %10.2f %10.2f %8.1f\n", name, ours, peer, peer > 0 ? ours / peer : 0);
    };
    row("highlight: load + first snippet (ms)", highlightFirst, peerValue("highlightLoad"));
    row("highlight: per snippet, 20-30 lines (ms, median)", highlightMedian, peerValue("highlightEach"));
    row("formula: first, MathJax load included (ms)", mathFirst, peerValue("mathLoad"));
    row("formula: new formula (ms, median of 25)", mathMedian, peerValue("mathEach"));
    std::printf("%-46s %10.3f\n", "formula: cached (ms, median of 500)", median(mathCached));
    std::printf("%-46s %10.3f\n", "GUI thread per highlight request (ms, median)", median(highlightGuiCall));
    // The lower bound keeps the division finite should the cached median come out as 0.
    std::printf("first formula / cached formula: %.0fx\n", mathFirst / std::max(median(mathCached), 1e-6));
    return 0;
}
