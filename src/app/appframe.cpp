#include "appframe.h"

#include "base/networkaccess.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QQuickAsyncImageProvider>

namespace tessary {

AppFrame::AppFrame(StateStore *store)
    : m_themes(store)
    , m_conversations(store)
    , m_mcp(store)
    , m_access(store, &m_conversations)
    , m_chat(&m_conversations, &m_mcp, &m_approver, &m_access)
    , m_llm(&m_chat, store)
    , m_themeSettings(&m_themes)
    , m_llmSettings(&m_llm, &sharedNetworkAccess())
    , m_mcpSettings(&m_mcp)
    , m_toolAccessSettings(&m_access, &m_mcp, &m_conversations)
    , m_chatSession(&m_conversations, &m_chat, &m_mcp)
{
    // The help pages that come with the program are local files; only those may open as such.
    m_linkOpener.setLocalPages(m_helpSite.baseUrl());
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
        {QStringLiteral("llmSettings"), QVariant::fromValue(&m_llmSettings)},
        {QStringLiteral("mcpSettings"), QVariant::fromValue(&m_mcpSettings)},
        {QStringLiteral("toolAccessSettings"), QVariant::fromValue(&m_toolAccessSettings)},
        {QStringLiteral("chatSession"), QVariant::fromValue(&m_chatSession)},
        {QStringLiteral("engines"), QVariant::fromValue(&m_textEngines)},
        {QStringLiteral("notices"), notices},
    };
}

QQuickWindow *AppFrame::loadWindow(QQmlApplicationEngine &engine, const QStringList &notices)
{
    // Qt 6.4 does not yet look for the modules where the build puts them in the resources.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("math"), m_textEngines.createMathImageProvider());
    engine.setInitialProperties(initialProperties(notices));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tessary/Ui/qml/Main.qml")));
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    m_approver.setWindow(window);
    return window;
}

} // namespace tessary
