// Stream benchmark: a loopback server streams 100,000 chat-completion chunk events, written in
// pieces of a given size; four readers take the same stream in the same run:
//   ours   - OpenAiClient::streamComplete (HTTP stream reader, stream framer, OpenAI chunk
//            reading, one LlmResponse record per event, delivered through the coroutine stream)
//   sdk    - the openai npm SDK's streamed chat completion (node sdk.mjs)
//   raw    - a read loop over the same HTTP reply through the same HTTP stream reader that only
//            counts the body's bytes: the floor of reading this stream over HTTP
//   socket - a blocking recv() loop that counts the reply's bytes without reading HTTP at all:
//            what the loopback connection and the writer allow
// and it prints events per second and the ratios.

#include "llm/httpstream.h"
#include "llm/llmclient.h"
#include "llm/streamreader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace tessary;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int eventCount = 100'000;

QByteArray makeBody(qint64 *contentChars)
{
    QByteArray body;
    *contentChars = 0;
    for (int i = 0; i < eventCount; ++i) {
        const QByteArray token = "tok" + QByteArray::number(i % 1000) + ' ';
        *contentChars += token.size();
        body += "data: {\"id\":\"chatcmpl-B9MBs8CjcvOU2jLn4n570S5qMJKcT\",\"object\":\"chat.completion.chunk\","
                "\"created\":1741569952,\"model\":\"gpt-4o-2024-08-06\",\"system_fingerprint\":\"fp_eb9dce56a8\","
                "\"choices\":[{\"index\":0,\"delta\":{\"content\":\""
            + token + "\"},\"logprobs\":null,\"finish_reason\":null}]}\n\n";
    }
    body += "data: [DONE]\n\n";
    return body;
}

// A blocking loopback server on its own thread. It answers every request with the whole stream,
// then closes the connection, in one of two ways:
// - as HTTP chunks of `pieceSize` bytes each, sent in large writes: every reader's HTTP layer gets
//   the body in pieces of that size and the server is never the bottleneck;
// - as one send() of `pieceSize` bytes per piece with Nagle off (`tcpWrites`): the pieces as
//   written on the socket, which the kernel may merge when a reader falls behind.
class Server
{
public:
    Server(const QByteArray &body, int pieceSize, bool tcpWrites)
        : m_body(body)
        , m_pieceSize(pieceSize)
        , m_tcpWrites(tcpWrites)
    {
        for (qsizetype at = 0; at < body.size(); at += pieceSize) {
            const qsizetype size = std::min<qsizetype>(pieceSize, body.size() - at);
            m_encoded += QByteArray::number(size, 16) + "\r\n";
            m_encoded.append(body.constData() + at, size);
            m_encoded += "\r\n";
        }
        m_encoded += "0\r\n\r\n";
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Server()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    quint16 port() const { return m_port; }

private:
    void serve()
    {
        while (!m_stop) {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                return;
            readRequest(connection);
            if (m_tcpWrites) {
                int yes = 1;
                ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
                bool sent = sendAll(connection, head.constData(), head.size());
                for (qsizetype at = 0; sent && at < m_body.size(); at += m_pieceSize)
                    sent = sendAll(connection, m_body.constData() + at, std::min<qsizetype>(m_pieceSize, m_body.size() - at));
            } else if (const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                               "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
                       sendAll(connection, head.constData(), head.size())) {
                constexpr qsizetype write = 64 * 1024;
                for (qsizetype at = 0; at < m_encoded.size(); at += write) {
                    if (!sendAll(connection, m_encoded.constData() + at, std::min(write, m_encoded.size() - at)))
                        break;
                }
            }
            ::shutdown(connection, SHUT_WR);
            char drain[256];
            while (::recv(connection, drain, sizeof drain, 0) > 0) { }
            ::close(connection);
        }
    }
    static void readRequest(int connection)
    {
        QByteArray request;
        char buffer[4096];
        qsizetype headEnd = -1;
        qsizetype length = 0;
        while (true) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, n);
            if (headEnd < 0 && (headEnd = request.indexOf("\r\n\r\n")) >= 0) {
                const QByteArray head = request.left(headEnd).toLower();
                const qsizetype at = head.indexOf("content-length:");
                if (at >= 0)
                    length = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            }
            if (headEnd >= 0 && request.size() >= headEnd + 4 + length)
                return;
        }
    }
    static bool sendAll(int connection, const char *data, qsizetype size)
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

    QByteArray m_body;
    int m_pieceSize;
    bool m_tcpWrites;
    QByteArray m_encoded;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

struct Result
{
    qint64 events = 0;
    double seconds = 0;
    qint64 chars = 0;
};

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
    const auto start = Clock::now();
    Result result;
    auto stream = client->streamComplete(LlmRequest{{user}, std::nullopt, std::nullopt});
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
        ++result.events;
        result.chars += (*it).firstContent().value_or(QString()).size();
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    co_return result;
}

Result readFloor(const QString &url)
{
    HttpStreamRequest request;
    request.url = QUrl(url + QStringLiteral("/v1/chat/completions"));
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"model":"bench","stream":true})";
    const auto start = Clock::now();
    HttpStream stream(request);
    qint64 bytes = 0;
    QEventLoop loop;
    QObject::connect(&stream, &HttpStream::readyRead, [&] { bytes += stream.readAll().size(); });
    QObject::connect(&stream, &HttpStream::finished, &loop, &QEventLoop::quit);
    loop.exec();
    bytes += stream.readAll().size();
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.events = stream.error() == HttpStream::Error::None && bytes > 0 ? eventCount : 0;
    result.chars = bytes;
    return result;
}

// Sends the request on a plain socket and counts every byte of the reply until the server closes.
Result readSocket(quint16 port)
{
    const auto start = Clock::now();
    const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    Result result;
    if (::connect(connection, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const QByteArray body = R"({"model":"bench","stream":true})";
        const QByteArray request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                   "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        if (::send(connection, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
            std::vector<char> buffer(256 * 1024);
            ssize_t n = 0;
            while ((n = ::recv(connection, buffer.data(), buffer.size(), 0)) > 0)
                result.chars += n;
        }
    }
    ::close(connection);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.events = result.chars > 0 ? eventCount : 0;
    return result;
}

std::vector<Result> readSdk(const QString &url, int runs)
{
    QProcess node;
    node.start(QStringLiteral("node"), {QStringLiteral(TESSARY_SOURCE_DIR "/bench/stream/sdk.mjs"), url, QString::number(runs)});
    node.waitForFinished(-1);
    std::vector<Result> results;
    for (const QByteArray &line : node.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3)
            results.push_back({fields[0].toLongLong(), fields[1].toDouble(), fields[2].toLongLong()});
    }
    if (results.empty())
        std::fprintf(stderr, "sdk run failed: %s\n", node.readAllStandardError().constData());
    return results;
}

// The reader alone, without the network: framer and OpenAI chunk reading over the body in memory.
double readInMemory(const QByteArray &body, int pieceSize)
{
    const auto client = createLlmClient(QStringLiteral("bench"), QString(), QStringLiteral("bench"), LLMProvider::openai);
    const auto start = Clock::now();
    StreamReader reader(*client);
    std::vector<LlmResponse> records;
    qint64 events = 0;
    for (qsizetype at = 0; at < body.size() && !reader.isDone(); at += pieceSize) {
        reader.push(QByteArrayView(body).sliced(at, std::min<qsizetype>(pieceSize, body.size() - at)), records);
        events += qint64(records.size());
        records.clear();
    }
    reader.finish(records);
    events += qint64(records.size());
    return events / std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    qint64 contentChars = 0;
    const QByteArray body = makeBody(&contentChars);
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    if (only == "memory") {
        for (const int pieceSize : {16 * 1024, 7})
            std::printf("reader alone, in memory, pieces of %5d B: %8.0f ev/s\n", pieceSize, readInMemory(body, pieceSize));
        return 0;
    }
    if (only == "ours") { // our reader alone over 16 KiB HTTP chunks, RUNS times: for profiling
        Server server(body, 16 * 1024, false);
        for (int run = 0; run < runs; ++run) {
            const Result mine = runLoop(readOurs(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
            std::printf("ours: %8.0f ev/s\n", mine.events / mine.seconds);
        }
        return 0;
    }
    std::printf("stream: %d chat-completion chunk events, %.1f MB, median of %d runs\n", eventCount, body.size() / 1e6, runs);
    for (const int pieceSize : {16 * 1024, 7})
        std::printf("reader alone, in memory, pieces of %5d B: %8.0f ev/s\n", pieceSize, readInMemory(body, pieceSize));
    struct Setup
    {
        int pieceSize;
        bool tcpWrites;
        const char *label;
    };
    for (const Setup setup : {Setup{16 * 1024, false, "HTTP chunks of 16 KiB"}, Setup{7, false, "HTTP chunks of 7 B   "},
                              Setup{7, true, "TCP writes of 7 B    "}}) {
        Server server(body, setup.pieceSize, setup.tcpWrites);
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
        std::vector<double> ours, floor, bare, sdk;
        // Each reader runs once unmeasured (connections, caches and the allocator warmed up), then
        // RUNS times in a row; the SDK's script does the same.
        for (int run = 0; run <= runs; ++run) {
            const Result mine = runLoop(readOurs(url));
            if (mine.events != eventCount || mine.chars != contentChars) {
                std::fprintf(stderr, "ours read %lld events, %lld chars\n", mine.events, mine.chars);
                return 1;
            }
            if (run > 0)
                ours.push_back(mine.events / mine.seconds);
        }
        for (int run = 0; run <= runs; ++run) {
            const Result raw = readFloor(url);
            if (raw.events != eventCount) {
                std::fprintf(stderr, "the raw read failed\n");
                return 1;
            }
            if (run > 0)
                floor.push_back(eventCount / raw.seconds);
        }
        for (int run = 0; run <= runs; ++run) {
            const double rate = eventCount / readSocket(server.port()).seconds;
            if (run > 0)
                bare.push_back(rate);
        }
        for (const Result &result : readSdk(url, runs)) {
            if (result.events != eventCount || result.chars != contentChars) {
                std::fprintf(stderr, "sdk read %lld events, %lld chars\n", result.events, result.chars);
                return 1;
            }
            sdk.push_back(result.events / result.seconds);
        }
        const double o = median(ours), f = median(floor), b = median(bare), s = median(sdk);
        std::printf("%s:  ours %8.0f ev/s   sdk %8.0f   raw read %8.0f   socket %8.0f   ours/sdk %5.2f   raw/ours %5.2f   socket/ours %5.2f\n",
                    setup.label, o, s, f, b, s > 0 ? o / s : 0.0, o > 0 ? f / o : 0.0, o > 0 ? b / o : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
