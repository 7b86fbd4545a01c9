#pragma once

// The settings screen's test rig, one instance for the QML tests: real controllers over an
// in-memory store (a restart makes new controllers over the same store), a desktop colour
// scheme the tests set, a link opener that records instead of opening, and a loopback HTTP
// server for the providers' model listings.

#include "chat/chatcontroller.h"
#include "chat/conversationcontroller.h"
#include "llm/llmcontroller.h"
#include "mcp/mcpcontroller.h"
#include "preferences/themecontroller.h"
#include "support/loopbackonlynetwork.h"
#include "support/memorystatestore.h"
#include "support/testhttpserver.h"
#include "ui/chat/chatsession.h"
#include "ui/common/clipboard.h"
#include "ui/common/colorschemesource.h"
#include "ui/common/linkopener.h"
#include "ui/common/themesettings.h"
#include "ui/settings/helpsite.h"
#include "ui/settings/licenselistmodel.h"
#include "ui/settings/llmsettings.h"
#include "ui/settings/mcpsettings.h"
#include "ui/toolaccess/dialogtoolapprover.h"
#include "ui/toolaccess/toolaccesssettings.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickTextDocument>

#include <memory>

namespace tessary::test {

class FakeColorScheme : public ui::ColorSchemeSource
{
    Q_OBJECT
public:
    using ui::ColorSchemeSource::ColorSchemeSource;
    void set(bool dark) { setDark(dark); }
};

class TestRig : public QObject
{
    Q_OBJECT
    Q_PROPERTY(tessary::ui::ThemeSettings *themeSettings READ themeSettings NOTIFY rebuilt)
    Q_PROPERTY(tessary::ui::ColorSchemeSource *colorScheme READ colorScheme CONSTANT)
    Q_PROPERTY(tessary::ui::LinkOpener *linkOpener READ linkOpener CONSTANT)
    Q_PROPERTY(tessary::ui::Clipboard *clipboard READ clipboard CONSTANT)
    Q_PROPERTY(tessary::ui::HelpSite *helpSite READ helpSite CONSTANT)
    Q_PROPERTY(tessary::ui::LicenseListModel *licenses READ licenses CONSTANT)
    Q_PROPERTY(tessary::ui::DialogToolApprover *approver READ approver CONSTANT)
    Q_PROPERTY(tessary::ui::LlmSettings *llmSettings READ llmSettings NOTIFY rebuilt)
    Q_PROPERTY(tessary::ui::McpSettings *mcpSettings READ mcpSettings NOTIFY rebuilt)
    Q_PROPERTY(tessary::ui::ToolAccessSettings *toolAccess READ toolAccess NOTIFY rebuilt)
    Q_PROPERTY(QStringList openedUrls READ openedUrls NOTIFY openedUrlsChanged)
    Q_PROPERTY(bool linksOpen MEMBER m_linksOpen)
public:
    TestRig();
    ~TestRig() override;

    ui::ThemeSettings *themeSettings() const { return m_themeSettings.get(); }
    ui::ColorSchemeSource *colorScheme() { return &m_colorScheme; }
    ui::LinkOpener *linkOpener() { return &m_linkOpener; }
    ui::Clipboard *clipboard() { return &m_clipboard; }
    ui::HelpSite *helpSite() { return &m_helpSite; }
    ui::LicenseListModel *licenses() { return &m_licenses; }
    ui::DialogToolApprover *approver() { return &m_approver; }
    ui::LlmSettings *llmSettings() const { return m_llmSettings.get(); }
    ui::McpSettings *mcpSettings() const { return m_mcpSettings.get(); }
    ui::ToolAccessSettings *toolAccess() const { return m_toolAccessSettings.get(); }
    ui::ChatSession *chatSession() const { return m_chatSession.get(); }
    QStringList openedUrls() const { return m_openedUrls; }

    // A fresh, empty store and new controllers over it.
    Q_INVOKABLE void reset();
    // New controllers over the same store, as after a restart.
    Q_INVOKABLE void restart();
    Q_INVOKABLE void setSystemDark(bool dark) { m_colorScheme.set(dark); }

    // The configurations the LlmController holds, as {name, model, provider, apiKey, url}
    // (absent fields as null), and the selected one.
    Q_INVOKABLE QVariantList llmConfigs() const;
    Q_INVOKABLE QVariantMap selectedLlm() const;
    Q_INVOKABLE void addLlm(const QString &name, const QString &model, const QString &provider = QStringLiteral("ollama"));
    // The configured MCP servers as compact JSON text, and the controller's loading flag.
    Q_INVOKABLE QString mcpServers() const;
    // The loopback models endpoint: answers every request with `status` and `body`.
    Q_INVOKABLE QString serveModels(int status, const QString &body);
    Q_INVOKABLE int modelRequests() const;
    Q_INVOKABLE QString modelRequestPath(int index) const;
    Q_INVOKABLE QString modelRequestHeader(int index, const QString &name) const;
    // The header cells and the number of rows of the first table in a text item's document.
    Q_INVOKABLE QStringList tableHeader(QQuickTextDocument *document) const;
    Q_INVOKABLE int tableRows(QQuickTextDocument *document) const;
    // What assistive technology reads of an item through its accessible interface: name,
    // description, role, the focusable, focused, checked, expandable, expanded and disabled
    // states, width and height on screen, and the action names.
    Q_INVOKABLE QVariantMap accessibleOf(QQuickItem *item) const;
    // The Press action of assistive technology on an item; false when it offers none.
    Q_INVOKABLE bool accessiblePress(QQuickItem *item) const;
    // The real MCP test server's command and arguments ("path1,path2" form).
    Q_INVOKABLE QString everythingCommand() const;
    Q_INVOKABLE QString everythingArguments() const;
    // The URL of the same server in its Streamable HTTP mode, started on first use.
    Q_INVOKABLE QString everythingHttpUrl();
    // A loopback MCP server behind a loopback authorization server (which advertises
    // revocation), made anew on each call; BROWSER is set to curl following the authorization
    // page's redirect, as a user's browser would after the user agreed.
    Q_INVOKABLE QString signInServerUrl();
    // BROWSER for the next sign-ins: `command`, or that curl again when empty.
    Q_INVOKABLE void setBrowserCommand(const QString &command);
    // What that authorization server saw: sign-in pages asked for, tokens revoked.
    Q_INVOKABLE int signInPagesAsked() const;
    Q_INVOKABLE int tokensRevoked() const;

Q_SIGNALS:
    void rebuilt();
    void openedUrlsChanged();

private:
    void build();

    MemoryStateStore m_store;
    FakeColorScheme m_colorScheme;
    ui::LinkOpener m_linkOpener;
    ui::Clipboard m_clipboard;
    ui::HelpSite m_helpSite{QUrl(QStringLiteral("https://help.example/")), QStringLiteral("hello@help.example")};
    // The list compiled into the program.
    ui::LicenseListModel m_licenses;
    ui::DialogToolApprover m_approver;
    QStringList m_openedUrls;
    bool m_linksOpen = true;
    LoopbackOnlyNetwork m_network; // model listings never reach a provider's public service
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QProcess> m_everythingHttp;
    quint16 m_everythingHttpPort = 0;

    struct Host;
    std::unique_ptr<Host> m_host;
    struct SignInPeers;
    std::unique_ptr<SignInPeers> m_signInPeers;
    std::unique_ptr<ThemeController> m_themes;
    std::unique_ptr<LlmController> m_llm;
    std::unique_ptr<mcp::McpController> m_mcp;
    std::unique_ptr<ui::ThemeSettings> m_themeSettings;
    std::unique_ptr<ui::LlmSettings> m_llmSettings;
    std::unique_ptr<ui::McpSettings> m_mcpSettings;
    std::unique_ptr<ToolAccessController> m_access;
    std::unique_ptr<ui::ToolAccessSettings> m_toolAccessSettings;
    std::unique_ptr<ConversationController> m_conversations;
    std::unique_ptr<ChatController> m_chat;
    std::unique_ptr<ui::ChatSession> m_chatSession;
};

} // namespace tessary::test
