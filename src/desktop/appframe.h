#pragma once

// AppFrame: what the window stands on. It creates the controllers in their order (theme,
// conversations, MCP servers, the tool access approver, chat, models) over the opened store, and
// the view objects QML is handed as the main window's initial properties (the settings' model
// listings go through the application's one HTTP client). The MCP registry starts the configured
// servers as it is created, and the model registry is created at start too, so a stored, selected
// model has its client before the first frame.

#include "chat/chatcontroller.h"
#include "chat/conversationcontroller.h"
#include "chat/toolaccess.h"
#include "llm/llmcontroller.h"
#include "mcp/mcpcontroller.h"
#include "preferences/themecontroller.h"
#include "ui/chat/chatsession.h"
#include "ui/common/clipboard.h"
#include "ui/common/colorschemesource.h"
#include "ui/common/linkopener.h"
#include "ui/common/notificationsettings.h"
#include "ui/common/themesettings.h"
#include "ui/elicitation/dialogelicitor.h"
#include "ui/settings/helpsite.h"
#include "ui/settings/licenselistmodel.h"
#include "ui/settings/llmsettings.h"
#include "ui/settings/mcpsettings.h"
#include "ui/textengines/textengines.h"
#include "ui/toolaccess/dialogtoolapprover.h"
#include "ui/toolaccess/toolaccesssettings.h"

#include <QVariantMap>

class QQmlApplicationEngine;
class QQuickWindow;
class QSettings;

namespace tessary {

class DesktopNotifications;

class AppFrame
{
public:
    // `desktopSettings` keeps this desktop's choices (notifications on or off); without it they
    // last for the run.
    explicit AppFrame(StateStore *store, QSettings *desktopSettings = nullptr);
    ~AppFrame();

    // Starts reading the window's QML (its types, their imports and plugins) on `engine`'s
    // loader thread, so that it goes on while the store opens and the controllers are made;
    // loadWindow() then finds it done or waits for what is left. Call before any AppFrame is
    // made (the sooner the better), with the application object and style set.
    static void startLoadingWindow(QQmlApplicationEngine &engine);

    // Loads the window (Main.qml) into `engine` over the frame's view objects; `notices` are
    // shown once over it; `placement` sets the window's own properties (its size, position and
    // visibility as kept from the last run). Tool calls are put to the user in that window from
    // then on. Null when the window could not be made.
    QQuickWindow *loadWindow(
        QQmlApplicationEngine &engine, const QStringList &notices, const QVariantMap &placement = {});

    // Tells `notices` what waits for the user while `window` is in the background (a finished
    // reply, a tool access request) and brings the window up on the conversation of the one
    // clicked. Both must outlive the frame's use of them.
    void notifyThrough(DesktopNotifications *notices, QQuickWindow *window);

    ThemeController &themes() { return m_themes; }
    ui::DialogToolApprover &approver() { return m_approver; }
    ui::DialogElicitor &elicitor() { return m_elicitor; }
    mcp::McpController &mcp() { return m_mcp; }
    ConversationController &conversations() { return m_conversations; }

private:
    // Main.qml's required properties.
    QVariantMap initialProperties(const QStringList &notices);

    ThemeController m_themes;
    ConversationController m_conversations;
    // Before the servers, which ask through it, and after them in destruction.
    ui::DialogElicitor m_elicitor;
    mcp::McpController m_mcp;
    ToolAccessController m_access;
    ui::DialogToolApprover m_approver;
    ChatController m_chat;
    LlmController m_llm;

    ui::ThemeSettings m_themeSettings;
    ui::DesktopColorScheme m_colorScheme;
    ui::HelpSite m_helpSite;
    ui::LicenseListModel m_licenses;
    ui::LinkOpener m_linkOpener;
    ui::Clipboard m_clipboard;
    ui::LlmSettings m_llmSettings;
    ui::McpSettings m_mcpSettings;
    ui::ToolAccessSettings m_toolAccessSettings;
    ui::ChatSession m_chatSession;
    ui::NotificationSettings m_notificationSettings;
    // Code highlighting and formulas; their scripts load on first use.
    ui::TextEngines m_textEngines;
};

} // namespace tessary
