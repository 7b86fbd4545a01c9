// What counting server-everything's tools costs: the ranks' first load, a cold count of every
// tool's part of the tool-use prompt, the same count again without the cache, and the cached
// ask the window makes on every change of the servers; beside the npm tokenizer under Node
// counting the same texts (its own load and count, timed inside Node). One line of figures each.
//   bench_tokens SERVER_SCRIPT REFERENCE_SCRIPT NODE_MODULES

#include "llm/tokencounter.h"
#include "llm/toolprompt.h"
#include "llm/tooltokens.h"
#include "mcp/stdiotransport.h"

#include "base/errors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessary;
using namespace tessary::mcp;

namespace {

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

QCoro::Task<std::vector<Json>> listTools(QString script)
{
    Json server{{"command", "node"}, {"args", Json::array({toStd(script), "stdio"})}, {"env", Json::object()}};
    StdioTransport transport(McpServerConfig::fromJson(server), {});
    co_await transport.connect();
    co_await transport.initialize();
    const JsonRpcMessage listed = co_await transport.listTools();
    co_await transport.disconnect();
    std::vector<Json> tools;
    for (const Json &tool : listed.result.value("tools", Json::array()))
        tools.push_back(tool);
    co_return tools;
}

// The median of `runs` timings of `work`, in milliseconds.
template<typename Work>
double medianMs(int runs, Work work)
{
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        samples.push_back(msSince(timer));
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4) {
        std::fputs("usage: bench_tokens SERVER_SCRIPT REFERENCE_SCRIPT NODE_MODULES\n", stderr);
        return 2;
    }
    std::vector<Json> tools;
    int status = 1;
    [](QString script, std::vector<Json> *out, int *status) -> QCoro::Task<> {
        try {
            *out = co_await listTools(std::move(script));
            *status = 0;
        } catch (...) {
            std::fprintf(stderr, "%s\n", qPrintable(errorText(std::current_exception())));
        }
        QCoreApplication::exit(0);
    }(args.at(1), &tools, &status);
    app.exec();
    if (status != 0 || tools.empty())
        return 1;

    QStringList parts;
    for (const Json &tool : tools)
        parts.append(toolPromptPart(tool));
    qsizetype tokens = 0;

    QElapsedTimer timer;
    timer.start();
    const TokenCounter &counter = TokenCounter::o200k();
    const double loadMs = msSince(timer);
    timer.restart();
    for (const QString &part : parts)
        tokens += counter.count(part);
    const double coldMs = msSince(timer);
    const double warmMs = medianMs(21, [&] {
        for (const Json &tool : tools)
            ToolTokens::countNow(tool);
    });

    // The window's way: ask, wait for the pool, then every later ask is answered from the cache.
    ToolTokens cache;
    for (const Json &tool : tools)
        cache.count(tool);
    QEventLoop wait;
    QObject::connect(&cache, &ToolTokens::counted, &wait, &QEventLoop::quit);
    wait.exec();
    const double cachedMs = medianMs(101, [&] {
        for (const Json &tool : tools)
            if (!cache.count(tool))
                std::abort();
    });

    // The npm tokenizer on the same texts, timed inside Node.
    Json input = Json::array();
    for (const QString &part : parts)
        input.push_back(toStd(part));
    QProcess node;
    node.start(QStringLiteral("node"), {args.at(2), args.at(3), QStringLiteral("--time")});
    node.write(QByteArray::fromStdString(input.dump()));
    node.closeWriteChannel();
    if (!node.waitForFinished(120000) || node.exitCode() != 0) {
        std::fprintf(stderr, "the reference tokenizer failed: %s\n", node.readAllStandardError().constData());
        return 1;
    }
    const Json reference = Json::parse(node.readAllStandardOutput().toStdString());
    const double peerLoadMs = reference.value("loadMs", 0.0);
    const double peerColdMs = reference.value("coldMs", 0.0);
    const double peerWarmMs = reference.value("warmMs", 0.0);
    if (reference.value("tokens", qsizetype(-1)) != tokens) {
        std::fprintf(stderr, "the counts differ: ours %lld, the reference's %lld\n", qlonglong(tokens),
                     qlonglong(reference.value("tokens", qsizetype(-1))));
        return 1;
    }

    std::printf("server-everything: %zu tools, %lld tokens in their parts of the tool-use prompt\n", tools.size(), qlonglong(tokens));
    std::printf("load the ranks:        ours %8.2f ms   npm tokenizer %8.2f ms   ratio %.2f\n", loadMs, peerLoadMs, loadMs / peerLoadMs);
    std::printf("count, cold:           ours %8.3f ms   npm tokenizer %8.3f ms   ratio %.2f\n", coldMs, peerColdMs, coldMs / peerColdMs);
    std::printf("count, warm (median):  ours %8.3f ms   npm tokenizer %8.3f ms   ratio %.2f\n", warmMs, peerWarmMs, warmMs / peerWarmMs);
    std::printf("cached ask (median):   ours %8.3f ms   (%.1fx faster than counting warm)\n", cachedMs, warmMs / cachedMs);
    return 0;
}
