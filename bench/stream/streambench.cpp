// Stream benchmark: a loopback server (a child process, so that its CPU time is not ours)
// streams one chat completion of 100,000 chunk events; three readers take the same stream in
// the same run:
//   ours  - OpenAiClient::streamComplete as the chat turn uses it (Qt's HTTP client read with
//           QCoro, the stream framer, the OpenAI chunk reading, one LlmResponse record per event
//           delivered through the coroutine stream)
//   sdk   - the openai npm SDK's streamed chat completion (node sdk.mjs)
//   floor - Qt's HTTP client reading the same reply on its signals without reading any JSON
// The body is written either as one event per HTTP chunk (as model services send it) or as
// chunks of 16 KiB. For each reader it prints events per second and CPU time per event (all
// threads of the reading process), then the TCP connections each opened for five requests in
// a row, and the ratios against the goals.

#include "base/networkaccess.h"
#include "llm/llmclient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

using namespace tessary;
using WallClock = std::chrono::steady_clock;

namespace {

constexpr int eventCount = 100'000;
constexpr int shortEventCount = 10; // the replies of the connection count
constexpr int sequenceLength = 5;

QByteArray event(int i)
{
    const QByteArray token = "tok" + QByteArray::number(i % 1000) + ' ';
    return "data: {\"id\":\"chatcmpl-B9MBs8CjcvOU2jLn4n570S5qMJKcT\",\"object\":\"chat.completion.chunk\","
           "\"created\":1741569952,\"model\":\"gpt-4o-2024-08-06\",\"system_fingerprint\":\"fp_eb9dce56a8\","
           "\"choices\":[{\"index\":0,\"delta\":{\"content\":\""
        + token + "\"},\"logprobs\":null,\"finish_reason\":null}]}\n\n";
}

qint64 contentCharsOf(int events)
{
    qint64 chars = 0;
    for (int i = 0; i < events; ++i)
        chars += QByteArray("tok" + QByteArray::number(i % 1000) + ' ').size();
    return chars;
}

// The body as chunked transfer encoding: one chunk per event, or chunks of 16 KiB.
QByteArray encodedBody(int events, bool chunkPerEvent)
{
    QByteArray encoded;
    auto chunk = [&](QByteArrayView piece) {
        encoded += QByteArray::number(piece.size(), 16) + "\r\n";
        encoded += piece;
        encoded += "\r\n";
    };
    QByteArray body;
    for (int i = 0; i < events; ++i) {
        const QByteArray one = event(i);
        if (chunkPerEvent)
            chunk(one);
        else
            body += one;
    }
    const QByteArray done = "data: [DONE]\n\n";
    if (chunkPerEvent) {
        chunk(done);
    } else {
        body += done;
        for (qsizetype at = 0; at < body.size(); at += 16 * 1024)
            chunk(QByteArrayView(body).sliced(at, std::min<qsizetype>(16 * 1024, body.size() - at)));
    }
    encoded += "0\r\n\r\n";
    return encoded;
}

bool sendAll(int connection, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::send(connection, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// A keep-alive HTTP/1.1 server in a child process. The request path chooses the reply:
// /event/... one event per chunk, /16k/... 16 KiB chunks, /short/... a reply of ten events.
// Accepted connections are counted in memory shared with the parent.
class Server
{
public:
    Server()
    {
        m_accepted = static_cast<std::atomic<int> *>(
            ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        new (m_accepted) std::atomic<int>(0);
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 16);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_child = ::fork();
        if (m_child == 0) {
            serve();
            ::_exit(0);
        }
        ::close(m_listener);
    }
    ~Server()
    {
        ::kill(m_child, SIGTERM);
        ::waitpid(m_child, nullptr, 0);
        ::munmap(m_accepted, sizeof(std::atomic<int>));
    }
    QString url(const char *mode) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(QLatin1String(mode)); }
    int accepted() const { return m_accepted->load(); }

private:
    void serve()
    {
        const QByteArray perEvent = encodedBody(eventCount, true);
        const QByteArray sixteen = encodedBody(eventCount, false);
        const QByteArray shortReply = encodedBody(shortEventCount, true);
        for (;;) {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                return;
            m_accepted->fetch_add(1);
            std::thread([=, this] {
                QByteArray pending;
                while (const auto path = readRequest(connection, pending)) {
                    const QByteArray &body = path->startsWith("/event/") ? perEvent
                        : path->startsWith("/16k/")                      ? sixteen
                                                                         : shortReply;
                    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                            "Transfer-Encoding: chunked\r\n\r\n";
                    bool sent = sendAll(connection, head.constData(), head.size());
                    constexpr qsizetype write = 64 * 1024;
                    for (qsizetype at = 0; sent && at < body.size(); at += write)
                        sent = sendAll(connection, body.constData() + at, std::min(write, body.size() - at));
                    if (!sent)
                        break;
                }
                ::close(connection);
            }).detach();
        }
    }
    // The path of the next request on the connection; none when the client closed it.
    static std::optional<QByteArray> readRequest(int connection, QByteArray &pending)
    {
        char buffer[4096];
        for (;;) {
            const qsizetype headEnd = pending.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                const QByteArray head = pending.left(headEnd);
                const QByteArray lower = head.toLower();
                qsizetype length = 0;
                if (const qsizetype at = lower.indexOf("content-length:"); at >= 0)
                    length = lower.mid(at + 15, lower.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                if (pending.size() >= headEnd + 4 + length) {
                    pending.remove(0, headEnd + 4 + length);
                    return head.split(' ').value(1);
                }
            }
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                return std::nullopt;
            pending.append(buffer, n);
        }
    }

    std::atomic<int> *m_accepted = nullptr;
    int m_listener = -1;
    quint16 m_port = 0;
    pid_t m_child = -1;
};

struct Result
{
    qint64 events = 0;
    qint64 chars = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    double eventsPerSecond() const { return events / seconds; }
    double cpuMicrosPerEvent() const { return cpuSeconds * 1e6 / events; }
};

double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template<typename T>
T runLoop(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> value;
    auto drive = [&](QCoro::Task<T> inner) -> QCoro::Task<> {
        value = co_await std::move(inner);
        loop.quit();
    };
    auto driver = drive(std::move(task));
    if (!value)
        loop.exec();
    return *value;
}

QCoro::Task<Result> readOurs(QString url)
{
    const auto client = createLlmClient(QStringLiteral("bench"), url, QStringLiteral("bench"), LLMProvider::openai);
    ChatMessage user;
    user.role = MessageRole::user;
    user.content = QStringLiteral("Hi");
    const auto start = WallClock::now();
    const double cpuStart = processCpuSeconds();
    Result result;
    auto stream = client->streamComplete(LlmRequest{{user}, std::nullopt, std::nullopt});
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
        ++result.events;
        result.chars += (*it).firstContent().value_or(QString()).size();
    }
    result.seconds = std::chrono::duration<double>(WallClock::now() - start).count();
    result.cpuSeconds = processCpuSeconds() - cpuStart;
    co_return result;
}

// The same request through the same network manager, its reply only counted.
Result readFloor(const QString &url, int events)
{
    QNetworkRequest request(QUrl(url + QStringLiteral("/v1/chat/completions")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const auto start = WallClock::now();
    const double cpuStart = processCpuSeconds();
    QNetworkReply *reply = sharedNetworkAccess().post(request, QByteArray(R"({"model":"bench","stream":true})"));
    qint64 bytes = 0;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { bytes += reply->readAll().size(); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    bytes += reply->readAll().size();
    Result result;
    result.seconds = std::chrono::duration<double>(WallClock::now() - start).count();
    result.cpuSeconds = processCpuSeconds() - cpuStart;
    result.events = reply->error() == QNetworkReply::NoError && bytes > 0 ? events : 0;
    result.chars = bytes;
    reply->deleteLater();
    return result;
}

// Runs sdk.mjs: RUNS measured runs after one unmeasured one, or (count) RUNS runs without it.
std::vector<Result> readSdk(const QString &url, int runs, bool count = false)
{
    QProcess node;
    QStringList arguments{QStringLiteral(TESSARY_SOURCE_DIR "/bench/stream/sdk.mjs"), url, QString::number(runs)};
    if (count)
        arguments.append(QStringLiteral("count"));
    node.start(QStringLiteral("node"), arguments);
    node.waitForFinished(-1);
    std::vector<Result> results;
    for (const QByteArray &line : node.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 4)
            results.push_back({fields[0].toLongLong(), fields[2].toLongLong(), fields[1].toDouble(), fields[3].toDouble()});
    }
    if (results.empty())
        std::fprintf(stderr, "sdk run failed: %s\n", node.readAllStandardError().constData());
    return results;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Summary
{
    double eventsPerSecond = 0;
    double cpuMicros = 0;
};

Summary summarize(const std::vector<Result> &results)
{
    std::vector<double> rates, cpu;
    for (const Result &result : results) {
        rates.push_back(result.eventsPerSecond());
        cpu.push_back(result.cpuMicrosPerEvent());
    }
    return {median(rates), median(cpu)};
}

bool check(const Result &result, qint64 events, qint64 chars, const char *who)
{
    if (result.events == events && (chars < 0 || result.chars == chars))
        return true;
    std::fprintf(stderr, "%s read %lld events, %lld chars\n", who, result.events, result.chars);
    return false;
}

const char *verdict(bool met)
{
    return met ? "met" : "NOT met";
}

} // namespace

int main(int argc, char *argv[])
{
    Server server; // forks before any thread exists
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const qint64 contentChars = contentCharsOf(eventCount);
    double loadAverage[1] = {0};
    ::getloadavg(loadAverage, 1);
    std::printf("stream: %d chat-completion chunk events (%.1f MB), median of %d runs, load average %.1f\n", eventCount,
                encodedBody(eventCount, false).size() / 1e6, runs, loadAverage[0]);

    struct Setup
    {
        const char *mode;
        const char *label;
    };
    Summary perEvent[3]; // ours, sdk, floor at one event per chunk
    Summary sixteen[3];
    for (const Setup setup : {Setup{"event", "one event per HTTP chunk"}, Setup{"16k", "HTTP chunks of 16 KiB   "}}) {
        const QString url = server.url(setup.mode);
        std::vector<Result> ours, floor;
        // Each reader runs once unmeasured (connections, caches and the allocator warmed up), then
        // RUNS times in a row; the SDK's script does the same.
        for (int run = 0; run <= runs; ++run) {
            const Result mine = runLoop(readOurs(url));
            if (!check(mine, eventCount, contentChars, "ours"))
                return 1;
            if (run > 0)
                ours.push_back(mine);
        }
        for (int run = 0; run <= runs; ++run) {
            const Result raw = readFloor(url, eventCount);
            if (!check(raw, eventCount, -1, "floor"))
                return 1;
            if (run > 0)
                floor.push_back(raw);
        }
        const std::vector<Result> sdk = readSdk(url, runs);
        for (const Result &result : sdk) {
            if (!check(result, eventCount, contentChars, "sdk"))
                return 1;
        }
        Summary *into = QByteArray(setup.mode) == "event" ? perEvent : sixteen;
        into[0] = summarize(ours);
        into[1] = summarize(sdk);
        into[2] = summarize(floor);
        std::printf("%s:  ours %8.0f ev/s %5.2f us/ev   sdk %8.0f ev/s %5.2f us/ev   floor %8.0f ev/s %5.2f us/ev\n",
                    setup.label, into[0].eventsPerSecond, into[0].cpuMicros, into[1].eventsPerSecond, into[1].cpuMicros,
                    into[2].eventsPerSecond, into[2].cpuMicros);
        std::fflush(stdout);
    }

    // Connections for five requests in a row, each reader starting without pooled connections.
    const QString shortUrl = server.url("short");
    const qint64 shortChars = contentCharsOf(shortEventCount);
    sharedNetworkAccess().clearConnectionCache();
    int before = server.accepted();
    for (int i = 0; i < sequenceLength; ++i) {
        if (!check(runLoop(readOurs(shortUrl)), shortEventCount, shortChars, "ours"))
            return 1;
    }
    const int oursConnections = server.accepted() - before;
    sharedNetworkAccess().clearConnectionCache();
    before = server.accepted();
    for (int i = 0; i < sequenceLength; ++i) {
        if (!check(readFloor(shortUrl, shortEventCount), shortEventCount, -1, "floor"))
            return 1;
    }
    const int floorConnections = server.accepted() - before;
    before = server.accepted();
    if (readSdk(shortUrl, sequenceLength, true).size() != size_t(sequenceLength))
        return 1;
    const int sdkConnections = server.accepted() - before;
    std::printf("TCP connections for %d requests in a row:  ours %d   sdk %d   floor %d\n", sequenceLength, oursConnections,
                sdkConnections, floorConnections);

    const double perEventVsSdk = perEvent[0].eventsPerSecond / perEvent[1].eventsPerSecond;
    const double cpuVsSdk = perEvent[0].cpuMicros / perEvent[1].cpuMicros;
    const double vsFloor = perEvent[0].eventsPerSecond / perEvent[2].eventsPerSecond;
    const double sixteenVsSdk = sixteen[0].eventsPerSecond / sixteen[1].eventsPerSecond;
    std::printf("one event per chunk: ours/sdk events/s %.2f (goal >= 1.8: %s), ours/sdk CPU per event %.2f (goal <= 0.5: %s), "
                "ours/floor events/s %.2f (goal >= 0.8: %s)\n",
                perEventVsSdk, verdict(perEventVsSdk >= 1.8), cpuVsSdk, verdict(cpuVsSdk <= 0.5), vsFloor, verdict(vsFloor >= 0.8));
    std::printf("16 KiB chunks: ours/sdk events/s %.2f (goal >= 4: %s); ours/floor %.2f\n", sixteenVsSdk,
                verdict(sixteenVsSdk >= 4), sixteen[0].eventsPerSecond / sixteen[2].eventsPerSecond);
    std::printf("connections: ours %d for %d requests (goal 1: %s)\n", oursConnections, sequenceLength,
                verdict(oursConnections == 1));
    return 0;
}
