/*
 * Connects a real conversation store, chat engine and MCP client to a loopback HTTP provider whose
 * replies the tests script. A test queues replies and acts on the screen; each request then
 * reaches answer(), which takes turn replies from the queue in order and answers titles and
 * suggestions from fixed texts. The outcome is read back from the store's state, the log of its
 * signals and the requests the server recorded. reset() rebuilds the store and all that points at
 * it, while the server, the MCP client, the clock and the test's files live as long as the rig.
 * Replies must be queued after reset(), which empties the queue.
 */
#include "chatscreenrig.h"

#include "base/blockingwait.h"
#include "base/clock.h"
#include "chat/chatrig.h"
#include "chat/titlesandsuggestions.h"
#include "llm/transcript.h"
#include "support/accessibility.h"

#include <QFile>
#include <QImage>
#include <QTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace tessary::test {

namespace {

QString sourcePath(const QString &relative)
{
    return QString::fromUtf8(TESSARY_SOURCE_DIR) + QLatin1Char('/') + relative;
}

} // namespace

// The order matters: the server listens before a model is given its URL, and the MCP controller
// and the clock exist before reset() passes their raw pointers on.
ChatScreenRig::ChatScreenRig()
{
    if (!m_server.listen())
        qFatal("the loopback provider cannot listen");
    m_server.setHandler([this](const RecordedRequest &request) { return answer(request); });

    const QString everything = sourcePath(QStringLiteral("tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js"));
    if (!QFile::exists(everything))
        qFatal("server-everything is not installed: run scripts/deps");
    m_mcp = std::make_unique<mcp::McpController>(nullptr);
    // Forwarded on every state change, so the signal may come without toolsReady() having a new
    // value.
    connect(m_mcp.get(), &StateControllerBase::stateChanged, this, &ChatScreenRig::toolsReadyChanged);
    // A name with quotes in it, shown unchanged wherever it appears.
    const Json servers = {{"my \"everything\"", {{"command", "node"}, {"args", {toStd(everything), "stdio"}}}}};
    // After the controller's own first start (of the stored servers: none), which would
    // otherwise start this one again and drop the client a first test is using.
    QTimer::singleShot(0, m_mcp.get(), [this, servers] { m_mcp->send(mcp::StartMcpServers{servers}); });
    m_clock = std::make_unique<ScaledClock>(20);
    reset();
}

// The session, engine and settings go first because they hold raw pointers to the objects below
// them. Left to the members' own order, m_clock would be destroyed before the ChatController that
// was given it, as it is declared later.
ChatScreenRig::~ChatScreenRig()
{
    m_session.reset();
    m_llms.reset();
    m_chat.reset();
    m_toolAccessSettings.reset();
    // The wait is bounded, so a server that does not stop cannot hang the test run for good.
    blockUntilDone(m_mcp->close(), std::chrono::seconds(10));
}

// The rig starts exactly one server, so ready means one client and no loading under way. Before
// the start has been sent there is no client, and this is false.
bool ChatScreenRig::toolsReady() const
{
    return !m_mcp->state().isLoading && m_mcp->state().clients.size() == 1;
}

void ChatScreenRig::reset()
{
    // The approver outlives the reset, so a question still open would carry over into the next
    // test. Repeated because another request may be active after one is dismissed.
    while (m_approver.isActive())
        m_approver.dismiss();
    // Users are destroyed before what they use: by the time m_conversations is replaced below,
    // nothing built on the old store is left.
    m_session.reset();
    m_llms.reset();
    m_chat.reset();
    m_toolAccessSettings.reset();
    m_access.reset();
    m_conversations = std::make_unique<ConversationController>(nullptr);
    m_access = std::make_unique<ToolAccessController>(nullptr, m_conversations.get());
    m_toolAccessSettings = std::make_unique<ui::ToolAccessSettings>(m_access.get(), m_mcp.get(), m_conversations.get());
    ChatSettings settings;
    settings.clock = m_clock.get();
    m_chat = std::make_unique<ChatController>(m_conversations.get(), m_mcp.get(), &m_approver, m_access.get(), settings);
    m_llms = std::make_unique<LlmController>(m_chat.get(), nullptr);
    m_session = std::make_unique<ui::ChatSession>(m_conversations.get(), m_chat.get(), m_mcp.get(), m_llms.get());
    m_replies.clear();
    m_title = QStringLiteral("A title");
    m_suggestions = QStringLiteral("Tell me more\nThanks");
    m_storeLog.clear();
    // The server's list of requests keeps growing across resets. If it holds 7 now, turnRequests()
    // counts from index 7.
    m_requestsBefore = int(m_server.requests().size());
    auto *store = m_conversations.get();
    // Both connections end with the store that sends them, so connecting again at each reset does
    // not log anything twice.
    connect(store, &ConversationController::suggestionsChanged, this,
            [this, store] { m_storeLog.append(QStringLiteral("suggestions:") + store->state().suggestions.join(QLatin1Char('|'))); });
    connect(store, &ConversationController::messageInserted, this, [this, store](int row) {
        const ChatMessage &m = store->state().messages[row];
        m_storeLog.append(QStringLiteral("inserted:") + roleName(m.role.value_or(MessageRole::assistant)) + QLatin1Char(':')
                          + m.content.value_or(QString()));
    });
    // Emitted last, so that QML bindings reading `session` and `toolAccess` again find the new
    // objects complete.
    Q_EMIT rebuilt();
}

// Registers the model straight with the chat engine, past the LlmController, so it is not added
// there as configureModels() does. Without `nativeTools` the config keeps its default way of
// calling tools.
void ChatScreenRig::useModel(bool nativeTools, const QString &provider)
{
    LlmConfig config;
    config.name = QStringLiteral("loopback");
    config.model = QStringLiteral("gpt-test");
    config.provider = provider;
    config.apiKey = QStringLiteral("sk-test");
    config.url = m_server.url().toString();
    if (nativeTools)
        config.toolCalling = ToolCalling::native;
    m_chat->send(RegisterLlmClient{config});
}

void ChatScreenRig::configureModels(const QStringList &models)
{
    for (const QString &model : models)
        m_llms->send(AddLlm{LlmConfig{.name = model, .model = model, .provider = QStringLiteral("openai"),
                                      .apiKey = QStringLiteral("sk-test"), .url = m_server.url().toString()}});
}

// Searches backwards and skips title and suggestion requests, which may follow the turn. Unlike
// turnRequests() it does not stop at the last reset. Empty when no turn was ever requested.
QString ChatScreenRig::lastRequestModel() const
{
    for (auto it = m_server.requests().crbegin(); it != m_server.requests().crend(); ++it)
        if (ChatRig::kindOf(*it) == ChatRig::Kind::Turn)
            return toQString(Json::parse(it->body.toStdString(), nullptr, false).value("model", std::string()));
    return {};
}

// Empty both when the conversation has no model and when its config names none.
QString ChatScreenRig::conversationModel() const
{
    const auto &model = m_conversations->state().selectedConversation.model;
    return model ? model->model.value_or(QString()) : QString();
}

void ChatScreenRig::queueReply(const QStringList &pieces, int delayMs)
{
    // A slow reply arrives in small pieces, each after the delay.
    m_replies.push_back(sseReply(pieces, delayMs > 0 ? 48 : 0, delayMs));
}

// The transcript is taken from the "openai" set whatever provider useModel() was given, and waits
// its turn in the same queue as the other replies.
void ChatScreenRig::queueTranscript(const QString &stem)
{
    m_replies.push_back(loadTranscript(QStringLiteral("openai"), stem).reply());
}

// Turns each record into a server-sent event and joins a stage's events into one block. As the
// server cuts the body by size alone, all blocks must be equally long for the cuts to fall between
// stages. With stages of 100 and 140 bytes, the first gets a colon, 38 spaces and a newline.
void ChatScreenRig::queueStages(const QVariantList &stages, int delayMs)
{
    QList<QByteArray> bodies;
    qsizetype size = 0;
    for (const QVariant &stage : stages) {
        QByteArray body;
        for (const QVariant &record : stage.toList())
            body += "data: " + QJsonDocument(QJsonObject::fromVariantMap(record.toMap())).toJson(QJsonDocument::Compact)
                + "\n\n";
        size = std::max(size, body.size());
        bodies.append(body);
    }
    // Nothing is queued for an empty list, which has no last stage to end.
    if (bodies.isEmpty())
        return;
    // The end marker belongs to the last stage and may make it the longest, so the size is
    // measured again.
    bodies.last() += "data: [DONE]\n\n";
    size = std::max(size, bodies.last().size());
    // Every stage is padded to one size with a comment line, which readers skip: the server
    // sends the body in pieces of that size, one stage after each delay.
    QByteArray body;
    for (QByteArray &stage : bodies) {
        const qsizetype pad = size - stage.size();
        // A comment line takes at least two bytes, the colon and the newline, so a gap of one is
        // filled with a bare newline. `pad` is never negative, as `size` is the largest stage.
        if (pad == 1)
            stage += "\n";
        else if (pad > 1)
            stage += ":" + QByteArray(pad - 2, ' ') + "\n";
        body += stage;
    }
    m_replies.push_back(ScriptedReply::stream("text/event-stream", body, int(size), delayMs));
}

void ChatScreenRig::setTitle(const QString &title)
{
    m_title = title;
}

void ChatScreenRig::setSuggestions(const QString &text)
{
    m_suggestions = text;
}

// Only turns use up the queue. Title and suggestion requests can thus arrive at any moment without
// shifting which turn gets which reply.
ScriptedReply ChatScreenRig::answer(const RecordedRequest &request)
{
    switch (ChatRig::kindOf(request)) {
    case ChatRig::Kind::Title:
        return completionReply({m_title});
    case ChatRig::Kind::Suggestions:
        return completionReply({m_suggestions});
    case ChatRig::Kind::Turn:
        break;
    }
    // A turn too many gets a readable reply, which shows up in the chat instead of leaving the
    // request unanswered.
    if (m_replies.empty())
        return sseReply({"(no more scripted replies)"});
    ScriptedReply reply = m_replies.front();
    m_replies.pop_front();
    return reply;
}

int ChatScreenRig::conversationCount() const
{
    return int(m_conversations->state().conversations.size());
}

QUrl ChatScreenRig::fileUrl(const QString &name) const
{
    return QUrl::fromLocalFile(m_files.filePath(name));
}

// A file that cannot be opened gives an empty string, the same as an empty file.
QString ChatScreenRig::fileText(const QString &name) const
{
    QFile file(m_files.filePath(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Replaces a file of that name. A failed or short write ends the whole run, so no test goes on
// with a partial file.
void ChatScreenRig::writeFile(const QString &name, const QByteArray &bytes) const
{
    QFile file(m_files.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write a test file");
}

void ChatScreenRig::writeImage(const QString &name, int width, int height) const
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 140, 200));
    if (!image.save(m_files.filePath(name), "PNG"))
        qFatal("cannot write a test image");
}

QStringList ChatScreenRig::storedMessages() const
{
    QStringList result;
    for (const ChatMessage &m : m_conversations->state().messages)
        result.append(roleName(m.role.value_or(MessageRole::assistant)) + QLatin1Char(':') + m.content.value_or(QString()));
    return result;
}

int ChatScreenRig::turnRequests() const
{
    int count = 0;
    for (qsizetype i = m_requestsBefore; i < m_server.requests().size(); ++i)
        count += ChatRig::kindOf(m_server.requests()[i]) == ChatRig::Kind::Turn ? 1 : 0;
    return count;
}

// Takes the newest turn request and, within it, the last message of the user, since a request also
// carries the earlier ones. Content that is not a plain string is returned as compact JSON.
QString ChatScreenRig::lastUserText() const
{
    for (auto it = m_server.requests().crbegin(); it != m_server.requests().crend(); ++it) {
        if (ChatRig::kindOf(*it) != ChatRig::Kind::Turn)
            continue;
        const Json body = Json::parse(it->body.toStdString(), nullptr, false);
        QString last;
        for (const Json &message : body.value("messages", Json::array()))
            if (message.value("role", std::string()) == "user")
                last = message["content"].is_string() ? toQString(message["content"].get<std::string>())
                                                      : compactJson(message["content"]);
        return last;
    }
    return {};
}

QString ChatScreenRig::selectedId() const
{
    return m_conversations->state().selectedConversation.id.value_or(QString());
}

// Without an `id` one is made from the number of messages in the store: with 3 stored, the next is
// "stored-3". To grow a message as a stream does, pass the same explicit `id` each time.
void ChatScreenRig::storeMessage(
    const QString &role, const QVariant &content, const QString &id, const QVariantMap &metadata)
{
    ChatMessage message;
    message.id = id.isEmpty() ? QStringLiteral("stored-%1").arg(m_conversations->state().allMessages.size()) : id;
    message.conversation = m_conversations->state().selectedConversation.id;
    message.role = roleFromName(role);
    // Null content leaves the field unset, which is not the same as an empty text.
    if (!content.isNull())
        message.content = content.toString();
    // The two JSON libraries share no types, so the map crosses between them as text.
    if (!metadata.isEmpty())
        message.metadata = Json::parse(QJsonDocument(QJsonObject::fromVariantMap(metadata)).toJson().toStdString());
    m_conversations->send(SaveMessage{m_conversations->state().selectedConversation, message});
}

void ChatScreenRig::addConversation(const QString &id, const QString &title)
{
    Conversation conversation;
    conversation.id = id;
    if (!title.isEmpty())
        conversation.title = title;
    m_conversations->send(AddConversation{conversation});
}

QString ChatScreenRig::accessibleName(QObject *item) const
{
    // The qualified name is needed: unqualified, it would find this method and call itself without
    // end.
    return tessary::test::accessibleName(item);
}

bool ChatScreenRig::pressAction(QObject *item) const
{
    return pressAccessibleAction(item);
}

} // namespace tessary::test
