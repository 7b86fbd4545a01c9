// One streamed reply stored over a history of a given size, as the chat turn stores it: 300
// pieces, one every 20 ms (6 s), assembled and saved at most every 200 ms by the turn's
// ReplyWriter through the conversation store into the encrypted store, then flushed.
//
//   bench_storage_reply prepare LAYOUT MB DIR   writes a history of about MB megabytes of JSON
//   bench_storage_reply reply LAYOUT DIR        opens it, streams one reply, prints one line
//
// LAYOUT "entries" is the store as it is (the list and each message in its own entry);
// "single" keeps the whole conversation state in one entry rewritten at every save, the
// earlier layout, measured as the floor to beat. Each step is its own process, so the reply's
// peak RSS is that of a process that opened the store and streamed one reply.

#include "base/blockingwait.h"
#include "base/clock.h"
#include "chat/conversationcontroller.h"
#include "chat/conversationentries.h"
#include "chat/replywriter.h"
#include "storage/statestorage.h"
#include "storage/storefiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sys/resource.h>

using namespace tessary;

namespace {

const QString Passphrase = QStringLiteral("bench-passphrase");
constexpr int Pieces = 300;
constexpr int PieceIntervalMs = 20;

// Bytes this process passed to write calls so far.
qint64 writtenBytes()
{
    std::ifstream io("/proc/self/io");
    std::string name;
    qint64 value = 0;
    while (io >> name >> value)
        if (name == "wchar:")
            return value;
    return -1;
}

Json history(qint64 bytes)
{
    Json conversations = Json::array();
    Json messages = Json::array();
    qint64 size = 0;
    int conversation = 0;
    for (int i = 0; size < bytes; ++i) {
        if (i % 20 == 0) {
            ++conversation;
            Conversation c;
            c.id = QStringLiteral("c%1-0000-4000-8000-000000000000").arg(conversation);
            c.title = QStringLiteral("Conversation %1").arg(conversation);
            conversations.push_back(c.toJson());
        }
        ChatMessage m;
        m.id = QStringLiteral("m%1-0000-4000-8000-000000000000").arg(i);
        m.conversation = QStringLiteral("c%1-0000-4000-8000-000000000000").arg(conversation);
        m.role = i % 2 ? MessageRole::assistant : MessageRole::user;
        m.content = QString(200 + (i * 37) % 1600, QChar(u'a' + i % 26));
        Json json = m.toJson();
        size += qint64(json.dump().size());
        messages.push_back(std::move(json));
    }
    Json state = Json::object();
    state["ConversationStateConversations"] = std::move(conversations);
    state["ConversationStateAll"] = std::move(messages);
    return state;
}

int prepare(const QString &layout, double megabytes, const QString &directory)
{
    auto storage = StateStorage::open(directory, StorageCipher::fromPassphrase(Passphrase));
    blockUntilDone(storage->write(conversationentries::singleEntryKey, history(qint64(megabytes * 1024 * 1024))));
    if (layout == QLatin1String("entries")) {
        ConversationController conversations(storage.get());
        blockUntilDone(conversations.converted());
    }
    blockUntilDone(storage->flush());
    return 0;
}

// The earlier layout: the whole persisted state in one entry, written at every change.
class SingleEntryStore
{
public:
    explicit SingleEntryStore(StateStorage *storage)
        : m_storage(storage)
        , m_state(ConversationState::fromJson(*storage->read(conversationentries::singleEntryKey)))
    {
    }
    const ConversationState &state() const { return m_state; }
    void save(const ChatMessage &message)
    {
        auto it = std::find_if(m_state.allMessages.begin(), m_state.allMessages.end(),
            [&](const ChatMessage &m) { return m.id == message.id; });
        if (it != m_state.allMessages.end())
            *it = message;
        else
            m_state.allMessages.append(message);
        m_storage->write(conversationentries::singleEntryKey, m_state.toJson());
    }

private:
    StateStorage *m_storage;
    ConversationState m_state;
};

int reply(const QString &layout, const QString &directory)
{
    const QString data = StoreFiles::dataPath(directory);
    const qint64 fileBefore = QFileInfo(data).size();
    auto storage = StateStorage::open(directory, StorageCipher::fromPassphrase(Passphrase));
    std::unique_ptr<ConversationController> conversations;
    std::unique_ptr<SingleEntryStore> single;
    Conversation target;
    qint64 liveBytes = 0;
    if (layout == QLatin1String("entries")) {
        conversations = std::make_unique<ConversationController>(storage.get());
        target = conversations->state().conversations.isEmpty() ? Conversation{}
                                                                : conversations->state().conversations.last();
    } else {
        single = std::make_unique<SingleEntryStore>(storage.get());
        target = single->state().conversations.isEmpty() ? Conversation{} : single->state().conversations.last();
    }
    if (!target.id) {
        target.id = QStringLiteral("empty-0000-4000-8000-000000000000");
        if (conversations)
            conversations->send(AddConversation{target});
    }
    blockUntilDone(storage->flush());

    ChatMessage replyMessage;
    replyMessage.id = QStringLiteral("reply-0000-4000-8000-000000000000");
    replyMessage.conversation = target.id;
    replyMessage.role = MessageRole::assistant;
    int saves = 0;
    ReplyWriter writer(&Clock::system(), std::chrono::milliseconds(200), [&](const QString &content) {
        ++saves;
        replyMessage.content = content;
        if (conversations)
            conversations->send(SaveMessage{target, replyMessage});
        else
            single->save(replyMessage);
    });

    const qint64 writtenBefore = writtenBytes();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    int sent = 0;
    QTimer pieces;
    pieces.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pieces, &QTimer::timeout, [&] {
        // A streamed delta of about 14 characters, as a model's token pieces are.
        LlmResponse record;
        record.isDelta = true;
        ChatMessage delta;
        delta.content = QStringLiteral("piece %1 text ").arg(sent, 3, 10, QLatin1Char('0'));
        record.choices = std::vector<LlmChoice>{LlmChoice{delta, 0, std::nullopt}};
        // The pieces keep their 20 ms rhythm however long a save took: a stream does not wait.
        const qint64 due = qint64(sent + 1) * PieceIntervalMs;
        writer.add(record);
        if (++sent == Pieces) {
            pieces.stop();
            writer.finish();
            loop.quit();
        } else {
            pieces.start(int(std::max<qint64>(0, due + PieceIntervalMs - wall.elapsed())));
        }
    });
    pieces.start(PieceIntervalMs);
    loop.exec();
    blockUntilDone(storage->flush());
    const double seconds = wall.nsecsElapsed() / 1e9;
    const qint64 written = writtenBytes() - writtenBefore;
    liveBytes = storage->liveBytes();
    storage->close();
    const qint64 fileAfter = QFileInfo(data).size();
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s written=%lld before=%lld after=%lld live=%lld rss_kb=%ld wall=%.3f saves=%d\n", qPrintable(layout),
        static_cast<long long>(written), static_cast<long long>(fileBefore), static_cast<long long>(fileAfter),
        static_cast<long long>(liveBytes), usage.ru_maxrss, seconds, saves);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("prepare"))
        return prepare(args[2], args[3].toDouble(), args[4]);
    if (args.size() == 4 && args[1] == QLatin1String("reply"))
        return reply(args[2], args[3]);
    std::fputs("usage: bench_storage_reply prepare entries|single MB DIR\n       bench_storage_reply reply "
               "entries|single DIR\n",
        stderr);
    return 2;
}
