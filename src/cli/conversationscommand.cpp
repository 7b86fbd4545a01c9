#include "conversationscommand.h"

#include "base/blockingwait.h"
#include "base/errors.h"
#include "chat/conversationcontroller.h"
#include "chat/conversationfile.h"
#include "chat/searchindex.h"
#include "commandstore.h"
#include "storage/storagelocation.h"


#include <algorithm>

#include <cstdio>

namespace tessary::cli {

namespace {

const char *const usageText = "usage: tessary-cli chat list [--dir DIR]\n"
                              "       tessary-cli chat search TEXT [--dir DIR]\n"
                              "       tessary-cli chat export ID [--format md|json] [--dir DIR]\n"
                              "       tessary-cli chat import FILE [--dir DIR]\n";

void print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
}

// The stored conversations and messages, read without writing anything.
ConversationState readConversations(const StateStore &store)
{
    conversationentries::Restored restored = conversationentries::restore(store);
    if (restored.error)
        std::rethrow_exception(restored.error);
    return std::move(restored.state);
}

void list(const ConversationState &state)
{
    // Newest first, the pinned ones on top, as the drawer shows them.
    for (auto it = state.conversations.crbegin(); it != state.conversations.crend(); ++it)
        print(QStringLiteral("%1\t%2%3\n")
                  .arg(it->id.value_or(QString()), it->pinned ? QStringLiteral("[pinned] ") : QString(),
                      it->title.value_or(QString()).simplified()));
}

int search(const ConversationState &state, const QString &text)
{
    SearchIndex index;
    index.rebuild(state);
    const QList<SearchHit> hits = SearchIndex::search(index.snapshot(), text);
    for (const SearchHit &hit : hits)
        print(QStringLiteral("%1\t%2\t%3\t%4\n")
                  .arg(hit.conversationId, hit.messageId.isEmpty() ? QStringLiteral("-") : hit.messageId,
                      hit.title.simplified(), hit.snippet));
    return hits.isEmpty() ? 1 : 0;
}

void exportConversation(const ConversationState &state, const QString &id, const QString &format)
{
    const auto found = std::find_if(
        state.conversations.cbegin(), state.conversations.cend(), [&](const Conversation &c) { return c.id == id; });
    if (found == state.conversations.cend())
        throw InvalidArgumentError(QStringLiteral("there is no conversation %1").arg(id));
    const QList<ChatMessage> messages = state.messagesOf(*found);
    if (format == QLatin1String("json"))
        print(indentedJson(conversationfile::toJson(*found, messages)) + QLatin1Char('\n'));
    else
        print(conversationfile::toMarkdown(*found, messages));
}

} // namespace

bool isConversationsAction(const QString &word)
{
    return word == QLatin1String("list") || word == QLatin1String("search") || word == QLatin1String("export")
        || word == QLatin1String("import");
}

int conversationsCommand(const QStringList &arguments)
{
    QStringList positionals;
    QString directory;
    QString format = QStringLiteral("md");
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--dir") && i + 1 < arguments.size())
            directory = arguments[++i];
        else if (arguments[i] == QLatin1String("--format") && i + 1 < arguments.size())
            format = arguments[++i];
        else
            positionals << arguments[i];
    }
    const QString action = positionals.value(0);
    const bool known = (action == QLatin1String("list") && positionals.size() == 1)
        || (action != QLatin1String("list") && isConversationsAction(action) && positionals.size() == 2);
    if (!known || (format != QLatin1String("md") && format != QLatin1String("json"))) {
        std::fputs(usageText, stderr);
        return 2;
    }
    const bool named = !directory.isEmpty();
    if (!named)
        directory = defaultStorageDirectory();
    try {
        if (action == QLatin1String("import")) {
            // The whole file is checked before the store is even opened.
            const conversationfile::Imported imported = conversationfile::readFile(positionals[1]);
            auto storage = openCommandStore(directory, named, StoreAccess::ReadWrite);
            {
                ConversationController conversations(storage.get());
                conversationfile::store(conversations, imported);
            }
            blockUntilDone(storage->flush());
            storage->close();
            print(QStringLiteral("imported %1 with %2 message(s)\n")
                      .arg(imported.conversation.id.value_or(QString()))
                      .arg(imported.messages.size()));
            return 0;
        }
        auto storage = openCommandStore(directory, named, StoreAccess::ReadOnly);
        const ConversationState state = readConversations(*storage);
        storage->close();
        if (action == QLatin1String("list"))
            list(state);
        else if (action == QLatin1String("search"))
            return search(state, positionals[1]);
        else
            exportConversation(state, positionals[1], format);
        return 0;
    } catch (...) {
        std::fprintf(
            stderr, "tessary-cli chat %s: %s\n", qPrintable(action), qPrintable(errorText(std::current_exception())));
        return 1;
    }
}

} // namespace tessary::cli
