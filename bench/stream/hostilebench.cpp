// What hostile model services cost tessary-cli: a loopback peer in a child process answers every
// model call in one way, and `tessary-cli llm chat` (and, for the long replies, `tessary-cli
// chat`) runs against it as a user would run it. For each peer it prints how the run ended, its
// wall time and its peak resident memory (the kernel's ru_maxrss of the finished child, as
// /usr/bin/time -v shows it).
//   replies - streamed replies of 10k to 400k small events, each run to its end: the time per
//             event must stay flat (delta assembly linear), printed with the ratio to 10k.
//   floods  - peers that send forever as fast as the client reads: keep-alive comments, blank
//             lines, distinct event names, small events, a line that never ends, a head that
//             never ends, 100 Continue answers. Each run is stopped after the flood time
//             unless a bound ended it first; the peak must stay under 200 MB.
// Usage: bench_hostile TESSARY_CLI [FLOOD_SECONDS] [replies|floods]   (both unless one is named)

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using WallClock = std::chrono::steady_clock;

QByteArray chunked(const QByteArray &piece)
{
    return QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
}

QByteArray delta(const QByteArray &text)
{
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + text + "\"},\"finish_reason\":null}]}\n\n";
}

// How a peer answers a streamed call: a head, a body, and then, when `repeat` is set, that piece
// again and again for as long as the client reads.
struct Answer
{
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    QByteArray body; // already framed
    QByteArray repeat; // already framed
};

bool sendAll(int socket, const QByteArray &bytes)
{
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = ::send(socket, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

// A loopback server in a child process. Streamed calls get `answer`; whole calls (the chat
// command's title and suggestions requests) get a short JSON reply.
class Peer
{
public:
    explicit Peer(Answer answer)
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_child = ::fork();
        if (m_child == 0) {
            for (;;) {
                const int connection = ::accept(listener, nullptr, nullptr);
                if (connection < 0)
                    ::_exit(0);
                std::thread([connection, answer] { serve(connection, answer); }).detach();
            }
        }
        ::close(listener);
    }
    ~Peer()
    {
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, nullptr, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    static void serve(int connection, const Answer &answer)
    {
        QByteArray request;
        char buffer[16384];
        for (;;) {
            const qsizetype headEnd = request.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                const QByteArray lower = request.left(headEnd).toLower();
                const qsizetype at = lower.indexOf("content-length:");
                const qsizetype length = at < 0 ? 0 : lower.mid(at + 15, lower.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                if (request.size() >= headEnd + 4 + length) {
                    const QByteArray body = request.mid(headEnd + 4, length);
                    request.remove(0, headEnd + 4 + length);
                    if (!body.contains("\"stream\":true")) {
                        const QByteArray json = "{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":\"Title\"}}]}";
                        if (!sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                                     + QByteArray::number(json.size()) + "\r\n\r\n" + json))
                            break;
                        continue;
                    }
                    bool sent = sendAll(connection, answer.head) && sendAll(connection, answer.body);
                    if (answer.repeat.isEmpty()) {
                        if (!sent || !sendAll(connection, "0\r\n\r\n"))
                            break;
                        continue;
                    }
                    QByteArray block;
                    while (block.size() < 256 * 1024)
                        block += answer.repeat;
                    while (sent)
                        sent = sendAll(connection, block);
                    break;
                }
            }
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, n);
        }
        ::close(connection);
    }

    pid_t m_child = -1;
    quint16 m_port = 0;
};

struct Run
{
    double seconds = 0;
    long peakMiB = 0;
    int exitCode = -1; // -1: stopped at the flood time
    std::string lastError; // the last line of its standard error
};

// Runs the command line to its end, or kills it after `limitSeconds`.
Run run(const std::vector<std::string> &arguments, double limitSeconds)
{
    char errorPath[] = "/tmp/bench_hostile_errXXXXXX";
    const int errorFile = ::mkstemp(errorPath);
    const auto start = WallClock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(errorFile, 2);
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        ::setenv("TESSARY_STORAGE_PASSPHRASE", "bench-passphrase", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Run result;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = ::wait4(child, &status, WNOHANG, &usage);
        if (done == child)
            break;
        if (std::chrono::duration<double>(WallClock::now() - start).count() > limitSeconds) {
            ::kill(child, SIGKILL);
            ::wait4(child, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.seconds = std::chrono::duration<double>(WallClock::now() - start).count();
    result.peakMiB = usage.ru_maxrss / 1024;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::lseek(errorFile, 0, SEEK_SET);
    QByteArray errors;
    char buffer[4096];
    for (ssize_t n; (n = ::read(errorFile, buffer, sizeof buffer)) > 0;)
        errors.append(buffer, n);
    const QList<QByteArray> lines = errors.trimmed().split('\n');
    result.lastError = lines.isEmpty() ? std::string() : lines.last().left(110).toStdString();
    ::close(errorFile);
    ::unlink(errorPath);
    return result;
}

std::vector<std::string> llmChat(const std::string &cli, const Peer &peer)
{
    return {cli, "llm", "chat", "--provider", "openai", "--model", "m", "--key", "k", "--url", peer.url(), "Hello"};
}

std::vector<std::string> chat(const std::string &cli, const Peer &peer)
{
    return {cli, "chat", "--provider", "openai", "--model", "m", "--key", "k", "--url", peer.url(), "Hello"};
}

void replies(const std::string &cli)
{
    std::printf("replies: streamed events of 8 characters each, run to the end\n");
    std::printf("%-10s %9s %13s %8s %9s %13s %8s\n", "events", "llm s", "llm us/event", "ratio", "chat s", "chat us/event", "ratio");
    double llmBase = 0, chatBase = 0;
    for (const int events : {10'000, 50'000, 100'000, 200'000, 400'000}) {
        Answer answer;
        QByteArray body;
        for (int i = 0; i < events; ++i)
            body += chunked(delta("abcdefgh"));
        const QByteArray end = "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
        answer.body = body + chunked(end);
        const Peer peer(answer);
        const Run direct = run(llmChat(cli, peer), 600);
        const Run engine = run(chat(cli, peer), 600);
        const double llmPer = direct.seconds * 1e6 / events, chatPer = engine.seconds * 1e6 / events;
        if (llmBase == 0) {
            llmBase = llmPer;
            chatBase = chatPer;
        }
        std::printf("%-10d %9.2f %13.2f %8.2f %9.2f %13.2f %8.2f%s\n", events, direct.seconds, llmPer, llmPer / llmBase,
                    engine.seconds, chatPer, chatPer / chatBase,
                    direct.exitCode == 0 && engine.exitCode == 0 ? "" : "  (a run failed)");
        std::fflush(stdout);
    }
}

void floods(const std::string &cli, double seconds)
{
    struct Flood
    {
        const char *name;
        Answer answer;
    };
    std::vector<Flood> list;
    auto add = [&](const char *name, const QByteArray &repeat, bool raw = false, QByteArray head = QByteArray()) {
        Answer answer;
        if (!head.isEmpty())
            answer.head = head;
        answer.body = raw ? QByteArray() : chunked(delta("start"));
        answer.repeat = raw ? repeat : chunked(repeat);
        list.push_back({name, answer});
    };
    QByteArray names;
    for (int i = 0; i < 5000; ++i)
        names += "event: name" + QByteArray::number(i) + "\ndata: {}\n\n";
    add("keep-alive comments", ": keep-alive\n\n");
    add("blank lines", "\n\n\n\n\n\n\n\n");
    add("distinct event names", names);
    add("small events", delta("abcdefgh"));
    add("a line that never ends", QByteArray(4096, 'x'));
    add("a head that never ends", "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n", true, "HTTP/1.1 200 OK\r\n");
    add("100 Continue answers", "HTTP/1.1 100 Continue\r\n\r\n", true, "HTTP/1.1 100 Continue\r\n\r\n");
    std::printf("\nfloods: tessary-cli llm chat, stopped after %.0f s unless a bound ended it\n", seconds);
    std::printf("%-24s %8s %9s %6s  %s\n", "peer", "seconds", "peak MiB", "exit", "last error line");
    long worst = 0;
    for (const Flood &flood : list) {
        const Peer peer(flood.answer);
        const Run result = run(llmChat(cli, peer), seconds);
        worst = std::max(worst, result.peakMiB);
        std::printf("%-24s %8.1f %9ld %6s  %s\n", flood.name, result.seconds, result.peakMiB,
                    result.exitCode < 0 ? "killed" : std::to_string(result.exitCode).c_str(), result.lastError.c_str());
        std::fflush(stdout);
    }
    std::printf("worst peak %ld MiB; goal under 200 MB: %s\n", worst, worst * 1024 * 1024 < 200'000'000 ? "met" : "NOT met");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_hostile TESSARY_CLI [FLOOD_SECONDS] [replies|floods]\n");
        return 2;
    }
    const std::string cli = argv[1];
    const double floodSeconds = argc > 2 ? std::atof(argv[2]) : 20;
    const std::string only = argc > 3 ? argv[3] : std::string();
    if (only != "floods")
        replies(cli);
    if (only != "replies")
        floods(cli, floodSeconds);
    return 0;
}
