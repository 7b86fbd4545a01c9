#include "testrig.h"

#include "authpeers.h"
#include "ui/settings/signinpage.h"

#include "base/blockingwait.h"
#include "support/accessibility.h"
#include "support/coroutinetest.h"

#include <QAccessible>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextDocument>
#include <QTextTable>

namespace tessary::test {

// Takes the client registrations the LLM controller makes and does nothing with them, so
// configurations can be added without any client being built.
struct TestRig::Host : LlmClientHost
{
    void registerLlmClient(const LlmConfig &) override { }
    void clearLlmClients() override { }
};

// The order of the members matters: the protected peer is given the address of the authorization
// server, which must therefore be built first and destroyed last.
struct TestRig::SignInPeers
{
    AuthServerPeer auth;
    ProtectedPeer peer{&auth};
};

// The link opener notes each address instead of opening it and answers with m_linksOpen, so a test
// can also play the case where no link can be opened.
TestRig::TestRig()
    : m_linkOpener([this](const QUrl &url) {
        m_openedUrls.append(url.toString());
        Q_EMIT openedUrlsChanged();
        return m_linksOpen;
    })
{
    build();
}

// Closing runs while the other members still exist, and waits at most ten seconds for the servers
// to stop.
TestRig::~TestRig()
{
    if (m_mcp)
        blockUntilDone(m_mcp->close(), std::chrono::seconds(10));
}

// Everything is wiped before build(), because the new controllers are made on the store as it
// stands then. The sign-in peers and the Node server over HTTP are left alone.
void TestRig::reset()
{
    m_store.entries.clear();
    m_openedUrls.clear();
    m_linksOpen = true;
    m_server.reset();
    Q_EMIT openedUrlsChanged();
    build();
}

// Builds on the entries the last set left in the store, as when the application is closed and
// opened again.
void TestRig::restart()
{
    build();
}

void TestRig::build()
{
    // The old views go first: they watch the old controllers.
    m_themeSettings.reset();
    m_llmSettings.reset();
    m_mcpSettings.reset();
    m_toolAccessSettings.reset();
    m_chatSession.reset();
    m_chat.reset();
    m_access.reset();
    m_conversations.reset();
    // The close works on the controller itself, so it has to end before the controller is
    // destroyed.
    if (m_mcp)
        blockUntilDone(m_mcp->close(), std::chrono::seconds(10));
    m_mcp.reset();
    m_llm.reset();
    m_themes.reset();
    // The LLM controller holds a plain pointer to its host, so the host is replaced only now that
    // the old controller is gone.
    m_host = std::make_unique<Host>();
    m_themes = std::make_unique<ThemeController>(&m_store);
    m_llm = std::make_unique<LlmController>(m_host.get(), &m_store);
    mcp::McpClientSettings settings;
    settings.requestTimeout = std::chrono::seconds(20);
    m_mcp = std::make_unique<mcp::McpController>(&m_store, settings);
    m_mcp->enableSignIn(&ui::openSignInPage); // the app's own way to the browser
    // The first start reports "No MCP server found" in passing on an empty store; the tests
    // begin after it, as the user opens the settings after the window's start.
    int states = 0;
    // The count is needed because isLoading can be false before the start has begun; with three
    // changes seen, the start has gone by.
    QObject::connect(m_mcp.get(), &mcp::McpController::stateChanged, this, [&states] { ++states; });
    spinUntil([&] { return states >= 3 && !m_mcp->state().isLoading; }, std::chrono::seconds(5));
    // The connected lambda refers to a local counter, so it must be cut off before this method
    // returns. No view is connected yet, so nothing else is lost.
    QObject::disconnect(m_mcp.get(), nullptr, this, nullptr);
    // The views come after the first start, so its notice does not reach them. What follows is in
    // order of need: conversations before access, access before chat, and chat before the session.
    m_themeSettings = std::make_unique<ui::ThemeSettings>(m_themes.get());
    m_llmSettings = std::make_unique<ui::LlmSettings>(m_llm.get(), &m_network);
    m_mcpSettings = std::make_unique<ui::McpSettings>(m_mcp.get(), m_llm.get());
    m_conversations = std::make_unique<ConversationController>(&m_store);
    m_access = std::make_unique<ToolAccessController>(&m_store, m_conversations.get());
    m_toolAccessSettings = std::make_unique<ui::ToolAccessSettings>(m_access.get(), m_mcp.get(), m_conversations.get());
    m_chat = std::make_unique<ChatController>(m_conversations.get(), m_mcp.get(), nullptr, m_access.get());
    m_chatSession = std::make_unique<ui::ChatSession>(m_conversations.get(), m_chat.get(), m_mcp.get());
    // Pointers taken from the rig before this moment are no longer valid; users of the rig must
    // read them again.
    Q_EMIT rebuilt();
}

// Each configuration goes out as JSON text, so a test can look at what would be stored, field by
// field.
QVariantList TestRig::llmConfigs() const
{
    QVariantList list;
    for (const LlmConfig &config : m_llm->state().configs)
        list.append(toQString(config.toJson().dump()));
    return list;
}

// A name or model that is not set becomes an empty string, so QML has no missing value to deal
// with.
QVariantMap TestRig::selectedLlm() const
{
    const LlmConfig &selected = m_llm->state().selected;
    return {{QStringLiteral("name"), selected.name.value_or(QString())},
            {QStringLiteral("model"), selected.model.value_or(QString())}};
}

void TestRig::addLlm(const QString &name, const QString &model, const QString &provider)
{
    // The key and the address are given as empty strings, which is not the same as leaving them
    // unset.
    m_llm->send(AddLlm{LlmConfig{.name = name, .model = model, .provider = provider, .apiKey = QString(), .url = QString()}});
}

QString TestRig::mcpServers() const
{
    return toQString(m_mcp->state().servers.dump());
}

// Each call replaces the server, so the count of requests begins at zero again. An empty result
// means that it could not listen.
QString TestRig::serveModels(int status, const QString &body)
{
    m_server = std::make_unique<TestHttpServer>();
    const QByteArray bytes = body.toUtf8();
    // A handler gives the same reply to any number of requests, where a queue would run out. It
    // runs after this method has returned, hence the captures by value.
    m_server->setHandler([status, bytes](const RecordedRequest &) { return ScriptedReply::json(status, bytes); });
    if (!m_server->listen())
        return {};
    return m_server->url().toString(QUrl::StripTrailingSlash);
}

int TestRig::modelRequests() const
{
    return m_server ? int(m_server->requests().size()) : 0;
}

// An index past the end gives an empty path instead of a crash, but serveModels must have been
// called first.
QString TestRig::modelRequestPath(int index) const
{
    return QString::fromUtf8(m_server->requests().value(index).path);
}

QString TestRig::modelRequestHeader(int index, const QString &name) const
{
    // The name is put in lower case for the look-up, so a test may write it in any case.
    return QString::fromUtf8(m_server->requests().value(index).header(name.toLower().toUtf8()));
}

namespace {
// Looks through the direct children of the root frame alone, so a table nested in another frame is
// not found.
QTextTable *firstTable(QQuickTextDocument *document)
{
    if (!document)
        return nullptr;
    for (QTextFrame *frame : document->textDocument()->rootFrame()->childFrames())
        if (auto *table = qobject_cast<QTextTable *>(frame))
            return table;
    return nullptr;
}
} // namespace

// Gives the texts of row 0, or an empty list when the document has no table.
QStringList TestRig::tableHeader(QQuickTextDocument *document) const
{
    QStringList cells;
    if (QTextTable *table = firstTable(document)) {
        for (int column = 0; column < table->columns(); ++column) {
            const QTextTableCell cell = table->cellAt(0, column);
            // Selecting from the first to the last position of the cell takes in all of its text,
            // even when that is split into several blocks.
            QTextCursor cursor = cell.firstCursorPosition();
            cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            cells.append(cursor.selectedText().trimmed());
        }
    }
    return cells;
}

int TestRig::tableRows(QQuickTextDocument *document) const
{
    QTextTable *table = firstTable(document);
    // The header row is counted too.
    return table ? table->rows() : 0;
}

// What assistive technology reads of an item: name, role, states, actions and screen extents.
QVariantMap TestRig::accessibleOf(QQuickItem *item) const
{
    // The interfaces exist because the test setup turns accessibility on. No item, or an item
    // without an interface, gives an empty map.
    QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    if (!iface)
        return {};
    const QAccessible::State state = iface->state();
    const QRect rect = iface->rect();
    QStringList actions;
    if (QAccessibleActionInterface *action = iface->actionInterface())
        actions = action->actionNames();
    // The states are bit fields; the conversion to bool makes them true and false in QML instead
    // of numbers.
    return {{QStringLiteral("name"), iface->text(QAccessible::Name)},
            {QStringLiteral("description"), iface->text(QAccessible::Description)},
            {QStringLiteral("role"), int(iface->role())},
            {QStringLiteral("focusable"), bool(state.focusable)},
            {QStringLiteral("focused"), bool(state.focused)},
            {QStringLiteral("checkable"), bool(state.checkable)},
            {QStringLiteral("checked"), bool(state.checked)},
            {QStringLiteral("expandable"), bool(state.expandable)},
            {QStringLiteral("expanded"), bool(state.expanded)},
            {QStringLiteral("disabled"), bool(state.disabled)},
            {QStringLiteral("width"), rect.width()},
            {QStringLiteral("height"), rect.height()},
            {QStringLiteral("actions"), actions}};
}

// The screen reader's "press" on an item, as AT-SPI's Press action delivers it.
bool TestRig::accessiblePress(QQuickItem *item) const
{
    return tessary::test::pressAccessibleAction(item);
}

QString TestRig::everythingCommand() const
{
    return QStringLiteral("node");
}

// In the form of the settings' arguments field, where the comma parts the script from its "stdio"
// argument.
QString TestRig::everythingArguments() const
{
    return qEnvironmentVariable("TESSARY_SOURCE_DIR")
        + QStringLiteral("/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js,stdio");
}

// The server is started on the first call and kept for the later ones, also across reset(), so its
// start is paid for once.
QString TestRig::everythingHttpUrl()
{
    if (!m_everythingHttp) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_everythingHttpPort = probe.serverPort();
        // The probe has served to find a free port and must let go of it before the server can
        // listen there.
        probe.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The script is told its port through the environment; the rest of the environment is
        // passed on unchanged.
        environment.insert(QStringLiteral("PORT"), QString::number(m_everythingHttpPort));
        m_everythingHttp = std::make_unique<QProcess>();
        m_everythingHttp->setProcessEnvironment(environment);
        // Nobody reads the output, so it goes to the null device instead of piling up in the
        // process object.
        m_everythingHttp->setStandardOutputFile(QProcess::nullDevice());
        m_everythingHttp->setStandardErrorFile(QProcess::nullDevice());
        m_everythingHttp->start(QStringLiteral("node"),
                                {qEnvironmentVariable("TESSARY_SOURCE_DIR")
                                     + QStringLiteral("/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js"),
                                 QStringLiteral("streamableHttp")});
        // A started process is not yet a listening one: the port is tried, up to 200 ms at a time,
        // until a connection is accepted.
        spinUntil([this] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_everythingHttpPort);
            return socket.waitForConnected(200);
        });
    }
    return QStringLiteral("http://127.0.0.1:%1/mcp").arg(m_everythingHttpPort);
}

// A new pair of peers on each call, so the counts of pages asked and tokens revoked begin at zero.
// The browser is set back to the default, whatever an earlier test had chosen.
QString TestRig::signInServerUrl()
{
    m_signInPeers = std::make_unique<SignInPeers>();
    m_signInPeers->auth.revocation = true;
    setBrowserCommand({});
    return m_signInPeers->peer.url();
}

// An empty command selects curl as the browser. The variable belongs to the whole process and
// stays set until the next call; reset() does not touch it.
void TestRig::setBrowserCommand(const QString &command)
{
    if (!command.isEmpty()) {
        qputenv("BROWSER", command.toUtf8());
        return;
    }
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    // Without curl nobody would follow the sign-in page, so the run stops here with the reason
    // instead of timing out later.
    if (curl.isEmpty())
        qFatal("the sign-in test drives the browser with curl, which is not installed");
    // Following redirects is what plays the user: the authorization server's answer leads on to
    // the address that receives the result. The page itself is thrown away.
    qputenv("BROWSER", (curl + QStringLiteral(" --silent --location --max-time 20 --output /dev/null")).toUtf8());
}

// Counts the requests the authorization server has received, and is 0 as long as no sign-in server
// has been asked for.
int TestRig::signInPagesAsked() const
{
    return m_signInPeers ? int(m_signInPeers->auth.authorizationRequests.size()) : 0;
}

int TestRig::tokensRevoked() const
{
    return m_signInPeers ? int(m_signInPeers->auth.revocations.size()) : 0;
}

} // namespace tessary::test
