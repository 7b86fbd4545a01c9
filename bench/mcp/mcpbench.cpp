// Our side of the MCP benchmark: connect-to-initialized time, sequential echo latency (p50, p99),
// calls per second at concurrency 1 and 32, and the client's peak RSS, printed as one JSON line.
//   bench_mcp SERVER_SCRIPT CALLS   (the server started over stdio)
//   bench_mcp URL CALLS             (a running server over Streamable HTTP)

#include "mcp/mcpcontroller.h"
#include "mcp/shelllaunch.h"

#include "base/errors.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessary;
using namespace tessary::mcp;

namespace {

struct Figures
{
    double pathReadMs = 0; // the one-time read of the login shell's PATH, done once per run
    double connectMs = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double callsPerSecond1 = 0;
    double callsPerSecond32 = 0;
};

constexpr int connectSamples = 5;

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double percentile(const std::vector<double> &sorted, double p)
{
    const auto rank = std::size_t(std::max(1.0, std::ceil(p / 100.0 * double(sorted.size()))));
    return sorted[std::min(sorted.size(), rank) - 1];
}

Json echoArguments(int i)
{
    return Json{{"message", "message " + std::to_string(i)}};
}

void check(const JsonRpcMessage &response, int i)
{
    if (response.result.value(Json::json_pointer("/content/0/text"), std::string()) != "Echo: message " + std::to_string(i))
        throw GeneralError(QStringLiteral("wrong answer to call %1").arg(i));
}

QCoro::Task<Figures> measure(QString target, int calls)
{
    Figures figures;
    const bool overHttp = target.startsWith(QLatin1String("http"));
    const Json server = overHttp ? Json{{"command", toStd(target)}, {"transport", "streamable-http"}}
                                 : Json{{"command", "node"}, {"args", Json::array({toStd(target), "stdio"})}, {"env", Json::object()}};
    const QString echo = QStringLiteral("echo");

    // The login shell's PATH is read once per application run, before the first server starts;
    // it is timed on its own so that the connect figure compares like with like.
    QElapsedTimer timer;
    timer.start();
    co_await baseEnvironment();
    figures.pathReadMs = msSince(timer);

    // Connect-to-initialized is dominated by the server's own start, which varies a lot on a busy
    // machine: take the median of several starts, then keep the last client for the calls.
    std::vector<double> connects;
    McpClientPtr client;
    for (int attempt = 0; attempt < connectSamples; ++attempt) {
        if (client)
            co_await client->disconnect();
        timer.restart();
        client = co_await openMcpClient(McpServerConfig::fromJson(server));
        connects.push_back(msSince(timer));
    }
    std::sort(connects.begin(), connects.end());
    figures.connectMs = connects[connects.size() / 2];

    std::vector<double> latencies;
    latencies.reserve(std::size_t(calls));
    timer.restart();
    for (int i = 0; i < calls; ++i) {
        QElapsedTimer one;
        one.start();
        check(co_await client->callTool(echoArguments(i), echo), i);
        latencies.push_back(msSince(one));
    }
    figures.callsPerSecond1 = calls / (msSince(timer) / 1000.0);
    std::sort(latencies.begin(), latencies.end());
    figures.p50Ms = percentile(latencies, 50);
    figures.p99Ms = percentile(latencies, 99);

    int next = 0;
    timer.restart();
    std::vector<QCoro::Task<>> workers;
    for (int w = 0; w < 32; ++w) {
        workers.push_back([](McpClientPtr c, int *counter, int total, QString tool) -> QCoro::Task<> {
            while (*counter < total) {
                const int i = (*counter)++;
                check(co_await c->callTool(echoArguments(i), tool), i);
            }
        }(client, &next, calls, echo));
    }
    for (auto &worker : workers)
        co_await std::move(worker);
    figures.callsPerSecond32 = calls / (msSince(timer) / 1000.0);

    co_await client->disconnect();
    co_return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fputs("usage: bench_mcp SERVER_SCRIPT|URL [CALLS]\n", stderr);
        return 2;
    }
    const int calls = args.size() > 2 ? args.at(2).toInt() : 2000;
    int status = 1;
    [](QString script, int n, int *out) -> QCoro::Task<> {
        try {
            const Figures f = co_await measure(std::move(script), n);
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            std::printf("{\"pathReadMs\":%.3f,\"connectMs\":%.3f,\"p50Ms\":%.4f,\"p99Ms\":%.4f,\"callsPerSecond1\":%.1f,"
                        "\"callsPerSecond32\":%.1f,\"peakRssKb\":%ld}\n",
                        f.pathReadMs, f.connectMs, f.p50Ms, f.p99Ms, f.callsPerSecond1, f.callsPerSecond32, usage.ru_maxrss);
            *out = 0;
        } catch (...) {
            std::fprintf(stderr, "%s\n", qPrintable(errorText(std::current_exception())));
        }
        QCoreApplication::exit(0);
    }(args.at(1), calls, &status);
    app.exec();
    return status;
}
