#include "appframe.h"

#include "base/networkaccess.h"
#include "desktop/desktopnotifications.h"
#include "desktop/memorytrim.h"
#include "desktop/windowraise.h"
#include "mcp/auth/clientmetadata.h"
#include "ui/settings/signinpage.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickAsyncImageProvider>
#include <QQuickWindow>

namespace tessary {

namespace {
// A tool may work for a while before it answers; other requests keep the usual limit. The
// servers' questions go to the window's dialog.
mcp::McpClientSettings serverSettings(ui::DialogElicitor *elicitor)
{
    mcp::McpClientSettings settings;
    settings.callTimeout = std::chrono::seconds(120);
    // The frame owns the elicitor and outlives every client (the controller goes first).
    settings.elicitor = std::shared_ptr<mcp::Elicitor>(elicitor, [](mcp::Elicitor *) {});
    return settings;
}
} // namespace

AppFrame::AppFrame(StateStore *store, QSettings *desktopSettings)
    : m_themes(store)
    , m_conversations(store, nullptr, conversationentries::MessageReading::Later)
    , m_mcp(store, serverSettings(&m_elicitor))
    , m_access(store, &m_conversations)
    , m_chat(&m_conversations, &m_mcp, &m_approver, &m_access)
    , m_llm(&m_chat, store)
    , m_themeSettings(&m_themes)
    , m_llmSettings(&m_llm, &sharedNetworkAccess())
    , m_mcpSettings(&m_mcp, &m_llm)
    , m_toolAccessSettings(&m_access, &m_mcp, &m_conversations)
    , m_chatSession(&m_conversations, &m_chat, &m_mcp, &m_llm)
    , m_notificationSettings(desktopSettings)
{
    // Servers that want a sign-in wait for the user's "Sign in"; its page opens in the browser.
    mcp::OAuthSettings signIn;
    signIn.clientMetadataUrl = mcp::builtClientMetadataUrl();
    m_mcp.enableSignIn(&ui::openSignInPage, signIn);
    // The help pages that come with the program are local files; only those may open as such.
    m_linkOpener.setLocalPages(m_helpSite.baseUrl());
    m_elicitor.setOpener([this](const QUrl &url) { return m_linkOpener.openUrl(url); });
}

AppFrame::~AppFrame() = default;

QVariantMap AppFrame::initialProperties(const QStringList &notices)
{
    return {
        {QStringLiteral("themeSettings"), QVariant::fromValue(&m_themeSettings)},
        {QStringLiteral("colorScheme"), QVariant::fromValue(static_cast<ui::ColorSchemeSource *>(&m_colorScheme))},
        {QStringLiteral("linkOpener"), QVariant::fromValue(&m_linkOpener)},
        {QStringLiteral("clipboard"), QVariant::fromValue(&m_clipboard)},
        {QStringLiteral("helpSite"), QVariant::fromValue(&m_helpSite)},
        {QStringLiteral("licenses"), QVariant::fromValue(&m_licenses)},
        {QStringLiteral("approver"), QVariant::fromValue(&m_approver)},
        {QStringLiteral("elicitor"), QVariant::fromValue(&m_elicitor)},
        {QStringLiteral("llmSettings"), QVariant::fromValue(&m_llmSettings)},
        {QStringLiteral("mcpSettings"), QVariant::fromValue(&m_mcpSettings)},
        {QStringLiteral("toolAccessSettings"), QVariant::fromValue(&m_toolAccessSettings)},
        {QStringLiteral("chatSession"), QVariant::fromValue(&m_chatSession)},
        {QStringLiteral("notificationSettings"), QVariant::fromValue(&m_notificationSettings)},
        {QStringLiteral("engines"), QVariant::fromValue(&m_textEngines)},
        {QStringLiteral("notices"), notices},
    };
}

namespace {

const QString modulesPath = QStringLiteral("qrc:/qt/qml");
const QUrl mainUrl(QStringLiteral("qrc:/qt/qml/Tessary/Desktop/qml/Main.qml"));

void addModulesPath(QQmlApplicationEngine &engine)
{
    // Qt 6.4 does not yet look for the modules where the build puts them in the resources.
    if (!engine.importPathList().contains(modulesPath))
        engine.addImportPath(modulesPath);
}

} // namespace

void AppFrame::startLoadingWindow(QQmlApplicationEngine &engine)
{
    addModulesPath(engine);
    // The engine keeps the loaded types by address: the synchronous load of the same address in
    // loadWindow() takes this one over. The component itself only holds them until then.
    new QQmlComponent(&engine, mainUrl, QQmlComponent::Asynchronous, &engine);
}

QQuickWindow *AppFrame::loadWindow(
    QQmlApplicationEngine &engine, const QStringList &notices, const QVariantMap &placement)
{
    addModulesPath(engine);
    engine.addImageProvider(QStringLiteral("math"), m_textEngines.createMathImageProvider());
    QVariantMap properties = initialProperties(notices);
    properties.insert(placement);
    engine.setInitialProperties(properties);
    engine.load(mainUrl);
    auto *window
        = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    m_approver.setWindow(window);
    m_elicitor.setWindow(window);
    if (window) {
        // Nothing is selected at start, so the first frame shows none of the stored messages:
        // they are read once it is on screen (or by the first event, should one come sooner).
        QObject::connect(
            window, &QQuickWindow::frameSwapped, &m_conversations,
            [this] {
                m_conversations.readMessages();
                returnFreedMemory();
            },
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    return window;
}

void AppFrame::notifyThrough(DesktopNotifications *notices, QQuickWindow *window)
{
    notices->setWindow(window);
    notices->setEnabled(m_notificationSettings.enabled());
    QObject::connect(&m_notificationSettings, &ui::NotificationSettings::enabledChanged, notices,
        [this, notices] { notices->setEnabled(m_notificationSettings.enabled()); });
    const auto selected = [this] { return m_conversations.state().selectedConversation; };
    QObject::connect(&m_chatSession, &ui::ChatSession::sendingChanged, notices, [this, notices, selected] {
        if (m_chatSession.sending())
            return;
        const Conversation conversation = selected();
        notices->replyFinished(conversation.id.value_or(QString()), conversation.title.value_or(QString()));
    });
    QObject::connect(&m_approver, &ui::DialogToolApprover::currentChanged, notices, [this, notices, selected] {
        if (!m_approver.isActive())
            return;
        const Conversation conversation = selected();
        notices->toolAccessRequested(conversation.id.value_or(QString()), conversation.title.value_or(QString()),
            m_approver.tool(), m_approver.server());
    });
    QObject::connect(&m_elicitor, &ui::DialogElicitor::currentChanged, notices, [this, notices, selected] {
        if (!m_elicitor.isActive())
            return;
        const Conversation conversation = selected();
        notices->questionAsked(
            conversation.id.value_or(QString()), conversation.title.value_or(QString()), m_elicitor.server());
    });
    QObject::connect(notices, &DesktopNotifications::openRequested, window, [this, window](const QString &id) {
        raiseWindow(window);
        if (id.isEmpty() || m_conversations.state().selectedConversation.id == id)
            return;
        for (const Conversation &conversation : m_conversations.state().conversations) {
            if (conversation.id == id) {
                m_conversations.send(SelectConversation{conversation});
                return;
            }
        }
    });
}

} // namespace tessary
