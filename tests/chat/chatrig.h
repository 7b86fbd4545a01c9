#pragma once

// A chat engine wired to real parts for tests: a loopback provider server answering the title,
// suggestion and turn requests (turn replies scripted per pass), an in-memory store, a fast clock
// and a scripted tool approver. MCP servers are added by the tests that need them.

#include "base/clock.h"
#include "chat/chatcontroller.h"
#include "chat/conversationcontroller.h"
#include "chat/titlesandsuggestions.h"
#include "chat/toolaccess.h"
#include "chat/toolapprover.h"
#include "support/coroutinetest.h"
#include "support/memorystatestore.h"
#include "support/testhttpserver.h"

#include <QTest>

#include <deque>
#include <memory>

namespace tessary::test {

// A file of the source tree, e.g. a test peer installed by scripts/deps.
inline QString sourcePath(const char *relative)
{
    return QString::fromUtf8(TESSARY_SOURCE_DIR) + QLatin1Char('/') + QString::fromUtf8(relative);
}

// The reference "everything" MCP server's script.
inline QString everythingScript()
{
    return sourcePath("tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
}

// Answers approvals as told and records what it was asked.
class ScriptedApprover : public QObject, public ToolApprover
{
public:
    QCoro::Task<ToolApprovalAnswer> approve(ToolApprovalRequest request, CancellationToken cancelled) override
    {
        asked.append(request);
        if (fail)
            throw GeneralError(QStringLiteral("the dialog could not open"));
        if (!hang)
            co_return ToolApprovalAnswer{answer, editedArguments};
        // Waits like an open dialog until the turn gives up on it.
        OneShot<ToolApproval> closed;
        cancelled.onCancel(this, [closed] { closed.setValue(ToolApproval::NoAnswer); });
        ++closedByCancel;
        co_return co_await closed.wait();
    }

    QList<ToolApprovalRequest> asked;
    ToolApproval answer = ToolApproval::Allow;
    std::optional<Json> editedArguments;
    bool fail = false;
    bool hang = false;
    int closedByCancel = 0;
};

// The SSE body of a streamed OpenAI-style reply made of these content pieces.
inline QByteArray sseBody(const QStringList &pieces)
{
    QByteArray body;
    for (const QString &piece : pieces) {
        const Json chunk = {{"id", "c"}, {"object", "chat.completion.chunk"},
                            {"choices", Json::array({{{"index", 0}, {"delta", {{"content", toStd(piece)}}}}})}};
        body += "data: " + compactJson(chunk).toUtf8() + "\n\n";
    }
    return body + "data: [DONE]\n\n";
}

inline ScriptedReply sseReply(const QStringList &pieces, int pieceSize = 0, int delayMs = 0)
{
    return ScriptedReply::stream("text/event-stream", sseBody(pieces), pieceSize, delayMs);
}

// A whole (non-streamed) completion with one choice per content.
inline ScriptedReply completionReply(const QStringList &contents)
{
    Json choices = Json::array();
    for (int i = 0; i < contents.size(); ++i)
        choices.push_back({{"index", i}, {"message", {{"role", "assistant"}, {"content", toStd(contents[i])}}},
                           {"finish_reason", "stop"}});
    const Json body = {{"id", "x"}, {"object", "chat.completion"}, {"choices", choices}};
    return ScriptedReply::json(200, compactJson(body).toUtf8());
}

struct ChatRig
{
    enum class Kind { Title, Suggestions, Turn };

    explicit ChatRig(mcp::McpController *mcp = nullptr, double clockFactor = 50)
        : clock(clockFactor)
    {
        QVERIFY(server.listen());
        ChatSettings settings;
        settings.clock = &clock;
        chat = std::make_unique<ChatController>(&conversations, mcp, &approver, &access, settings);
        server.setHandler([this](const RecordedRequest &request) { return answer(request); });
        QObject::connect(chat.get(), &ChatController::turnEnded, chat.get(), [this] { ++turnsEnded; });
    }

    static Kind kindOf(const RecordedRequest &request)
    {
        const Json body = Json::parse(request.body.toStdString(), nullptr, false);
        QString first = body.is_object() && body.contains("messages") && !body["messages"].empty()
                            && body["messages"][0].value("content", Json()).is_string()
                            ? toQString(body["messages"][0].value("content", std::string()))
                            : QString();
        // A Claude body carries its instructions in "system".
        if (body.is_object() && body.value("system", Json()).is_string())
            first = toQString(body["system"].get<std::string>());
        if (first == titles::titleInstruction)
            return Kind::Title;
        if (first == titles::suggestionsInstruction)
            return Kind::Suggestions;
        return Kind::Turn;
    }

    ScriptedReply answer(const RecordedRequest &request)
    {
        switch (kindOf(request)) {
        case Kind::Title:
            return titleReply;
        case Kind::Suggestions:
            return suggestionsReply;
        case Kind::Turn:
            break;
        }
        if (turnReplies.empty())
            return repeatReply ? *repeatReply : sseReply({"(no more scripted replies)"});
        ScriptedReply reply = turnReplies.front();
        turnReplies.pop_front();
        return reply;
    }

    // The JSON bodies of the requests of one kind, in order.
    QList<Json> bodies(Kind kind) const
    {
        QList<Json> result;
        for (const RecordedRequest &request : server.requests())
            if (kindOf(request) == kind)
                result.append(Json::parse(request.body.toStdString()));
        return result;
    }

    void useProvider(const QString &url)
    {
        LlmConfig config;
        config.name = QStringLiteral("test");
        config.model = QStringLiteral("gpt-test");
        config.provider = QStringLiteral("openai");
        config.apiKey = QStringLiteral("sk-test");
        config.url = url;
        chat->send(RegisterLlmClient{config});
    }
    void useProvider() { useProvider(server.url().toString()); }
    // A configuration of `provider` on the loopback server that calls tools natively.
    void useNativeProvider(const QString &provider)
    {
        chat->send(RegisterLlmClient{LlmConfig{.name = provider, .model = QStringLiteral("test-model"), .provider = provider,
                                               .apiKey = QStringLiteral("sk-test"), .url = server.url().toString(),
                                               .toolCalling = ToolCalling::native}});
    }

    void selectNewConversation(const QString &id = QStringLiteral("c1"))
    {
        Conversation conversation;
        conversation.id = id;
        conversation.title = QStringLiteral("Test");
        conversations.send(AddConversation{conversation});
        conversations.send(SelectConversation{conversation});
    }

    void send(const QString &text)
    {
        ChatMessage message;
        message.content = text;
        chat->send(SendMessage{message});
    }

    void stop() { chat->send(StopTurn{}); }

    // Waits until the running turn has ended, its suggestions step included, then a little
    // longer so that anything a stopped turn would wrongly store shows up.
    bool settle()
    {
        if (!spinUntil([&] { return turnsEnded > turnsSettled && !chat->state().isSending; }))
            return false;
        turnsSettled = turnsEnded;
        QTest::qWait(30);
        return true;
    }

    QList<ChatMessage> messages() const { return conversations.state().messages; }
    QStringList contents() const
    {
        QStringList result;
        for (const ChatMessage &m : messages())
            result.append(roleName(m.role.value_or(MessageRole::assistant)) + QLatin1Char(':') + m.content.value_or(QString()));
        return result;
    }

    TestHttpServer server;
    MemoryStateStore store;
    ScaledClock clock;
    ConversationController conversations{&store};
    ScriptedApprover approver;
    ToolAccessController access{&store, &conversations};
    std::unique_ptr<ChatController> chat;

    int turnsEnded = 0;
    int turnsSettled = 0;
    std::deque<ScriptedReply> turnReplies;
    std::optional<ScriptedReply> repeatReply; // answers every turn request once the queue is empty
    ScriptedReply titleReply = completionReply({"A title"});
    ScriptedReply suggestionsReply = completionReply({"Tell me more\n\n  Thanks  "});
};

} // namespace tessary::test
