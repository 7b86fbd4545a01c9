// Searching every conversation: 200 conversations of 100 messages (20,000 messages, about 8 MB
// of text) in a conversation store, searched the way the drawer's field does it, one query per
// keystroke while a phrase is typed. Prints the index's build time and memory, the time per
// keystroke (the search itself, and the whole round trip through the pool thread), and the floor:
// a case-insensitive scan of the stored texts for the same words, without accents folded.

#include "chat/conversationcontroller.h"
#include "chat/conversationentries.h"
#include "chat/conversationsearch.h"
#include "support/memorystatestore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessary;

namespace {

const QStringList vocabulary = {"the", "a", "model", "answer", "question", "server", "tool", "call", "result", "file",
    "error", "value", "function", "return", "string", "number", "list", "store", "message", "reply", "stream", "token",
    "time", "café", "naïve", "über", "résumé", "façade", "Zürich", "plan", "trip", "budget", "recipe", "garden",
    "window", "kernel", "process", "thread", "memory", "network", "socket", "request", "header", "status", "retry"};

QString sentence(QRandomGenerator &random, int words)
{
    QStringList out;
    for (int i = 0; i < words; ++i)
        out.append(vocabulary[random.bounded(int(vocabulary.size()))]);
    return out.join(QLatin1Char(' ')) + QLatin1Char('.');
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long rssKb()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    long kb = 0;
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld", &kb) == 1)
            break;
    if (status)
        std::fclose(status);
    return kb;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QRandomGenerator random(7);
    // The store's entries written as the app leaves them, then read as at a start.
    test::MemoryStateStore entries;
    QList<Conversation> conversations;
    qint64 textBytes = 0;
    quint64 sequence = 0;
    for (int c = 0; c < 200; ++c) {
        Conversation conversation{.id = QStringLiteral("c%1").arg(c), .title = sentence(random, 4)};
        conversations.append(conversation);
        for (int m = 0; m < 100; ++m) {
            ChatMessage message;
            message.id = QStringLiteral("m%1-%2").arg(c).arg(m);
            message.conversation = conversation.id;
            message.role = m % 2 ? MessageRole::assistant : MessageRole::user;
            message.content = sentence(random, m % 2 ? 70 : 15);
            textBytes += message.content->size() * 2;
            entries.entries.insert(conversationentries::messageKey(sequence++), message.toJson());
        }
    }
    entries.entries.insert(conversationentries::listKey, conversationentries::listJson(conversations));
    ConversationController store(&entries);
    // The phrase typed, with words that occur rarely together.
    const QString phrase = QStringLiteral("zurich cafe budget retry");

    const long before = rssKb();
    QElapsedTimer timer;
    timer.start();
    ConversationSearch search(&store);
    const SearchIndex &index = search.index();
    const double buildMs = timer.nsecsElapsed() / 1e6;
    const long after = rssKb();

    std::vector<double> searchMs, floorMs, roundTripMs;
    qsizetype hits = 0;
    for (int round = 0; round < 5; ++round) {
        for (qsizetype typed = 1; typed <= phrase.size(); ++typed) {
            const QString query = phrase.left(typed);
            timer.restart();
            hits = SearchIndex::search(index.snapshot(), query).size();
            searchMs.push_back(timer.nsecsElapsed() / 1e6);

            // The floor: every word looked for in every stored text, case-insensitively.
            const QStringList words = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            timer.restart();
            qsizetype found = 0;
            for (const ChatMessage &message : store.state().allMessages) {
                bool all = true;
                for (const QString &word : words)
                    all = all && message.content->contains(word, Qt::CaseInsensitive);
                found += all ? 1 : 0;
            }
            floorMs.push_back(timer.nsecsElapsed() / 1e6);
            if (found < 0)
                return 1;

            QEventLoop loop;
            QObject::connect(&search, &ConversationSearch::hitsReady, &loop, &QEventLoop::quit);
            timer.restart();
            search.query(query);
            loop.exec();
            roundTripMs.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    const double keystroke = median(searchMs);
    const double floor = median(floorMs);
    std::printf("search over %lld messages in %d conversations (%.1f MB of text)\n",
        static_cast<long long>(index.size()), int(store.state().conversations.size()), textBytes / 1048576.0);
    std::printf("index build: %.1f ms   index memory: %.1f MB folded (%.2fx the text), RSS +%.1f MB\n", buildMs,
        index.foldedBytes() / 1048576.0, double(index.foldedBytes()) / double(textBytes), (after - before) / 1024.0);
    std::printf("per keystroke (%lld keystrokes of \"%s\"): search %.2f ms median, %.2f ms max; "
                "round trip through the pool thread %.2f ms median, %.2f ms max\n",
        static_cast<long long>(searchMs.size()), qPrintable(phrase), keystroke,
        *std::max_element(searchMs.begin(), searchMs.end()), median(roundTripMs),
        *std::max_element(roundTripMs.begin(), roundTripMs.end()));
    std::printf("floor (case-insensitive scan of the stored texts, no accents folded): %.2f ms median   ratio %.2f\n",
        floor, keystroke / floor);
    std::printf("hits for the whole phrase: %lld\n", static_cast<long long>(hits));
    return 0;
}
