import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tessary.Ui.ToolAccess
import Tessary.Ui.Elicitation
import Tessary.Ui.Assets
import Tessary.Ui.Common
import Tessary.Ui.Chat
import Tessary.Ui.Settings
import Tessary.Ui.TextEngines

ApplicationWindow {
    id: window

    required property ThemeSettings themeSettings
    required property ColorSchemeSource colorScheme
    required property LinkOpener linkOpener
    required property Clipboard clipboard
    required property HelpSite helpSite
    required property LicenseListModel licenses
    required property DialogToolApprover approver
    // Puts the MCP servers' questions to the user.
    required property DialogElicitor elicitor
    required property LlmSettings llmSettings
    required property McpSettings mcpSettings
    required property ToolAccessSettings toolAccessSettings
    required property ChatSession chatSession
    required property NotificationSettings notificationSettings
    // Highlights code and draws formulas for every message.
    required property TextEngines engines
    // What the start-up set aside, told once over the window.
    required property var notices

    // The theme every item of the window inherits (Theme.current).
    Theme.current: Theme {
        dark: window.themeSettings.mode === ThemeMode.Dark
              || (window.themeSettings.mode === ThemeMode.System && window.colorScheme.dark)
    }
    readonly property Theme theme: Theme.current

    width: 1100
    height: 760
    minimumWidth: 480
    minimumHeight: 360
    visible: true
    // The open conversation names the window (in the task bar and the window switcher too).
    title: window.chatSession.conversations.selectedTitle.length > 0
           //: The window title: the open conversation's title, then the app's name.
           ? qsTr("%1 — Tessary").arg(window.chatSession.conversations.selectedTitle)
           : "Tessary"
    color: theme.background
    font.family: theme.textFamily

    Material.theme: theme.dark ? Material.Dark : Material.Light
    Material.primary: theme.primary
    Material.accent: theme.primary
    Material.background: theme.background
    Material.foreground: theme.textOnSurface

    // The settings and the tool access dialog are made on first use, from their files, so that
    // neither they nor the types they use are loaded before the chat screen's first frame.
    // `section`: the section to open at ("llm"), or "" for none.
    function openSettings(section) {
        if (stack.depth !== 1)
            return
        const page = stack.push("qrc:/qt/qml/Tessary/Ui/Settings/SettingsPage.qml", {
            initialSection: section || "",
            themeSettings: window.themeSettings,
            llmSettings: window.llmSettings,
            mcpSettings: window.mcpSettings,
            toolAccess: window.toolAccessSettings,
            linkOpener: window.linkOpener,
            helpSite: window.helpSite,
            licenses: window.licenses,
            notificationSettings: window.notificationSettings
        })
        if (page)
            page.backRequested.connect(window.goBack)
    }

    // Over whatever screen is shown: the chat turn waits for its answer.
    property QtObject toolAccessDialog: null

    function askToolAccess() {
        if (!window.approver.active || window.toolAccessDialog)
            return
        const dialog = Qt.createComponent("qrc:/qt/qml/Tessary/Ui/ToolAccess/ToolAccessDialog.qml")
        window.toolAccessDialog = dialog.createObject(window, {
            objectName: "toolAccessDialog",
            parent: Overlay.overlay,
            approver: window.approver,
        })
    }

    // A server's question, over whatever screen is shown: the server waits for the answer.
    property QtObject elicitationDialog: null

    function askQuestion() {
        if (!window.elicitor.active || window.elicitationDialog)
            return
        const dialog = Qt.createComponent("qrc:/qt/qml/Tessary/Ui/Elicitation/ElicitationDialog.qml")
        window.elicitationDialog = dialog.createObject(window, {
            objectName: "elicitationDialog",
            parent: Overlay.overlay,
            elicitor: window.elicitor,
        })
    }

    // The window's shortcuts as the shortcuts page lists them, the keys named as the user's
    // keyboard labels them ("Strg" in German).
    readonly property var shortcutList: [
        { keys: qsTr("Ctrl+N", "keys"), action: qsTr("New conversation") },
        { keys: qsTr("Ctrl+F, Ctrl+K", "keys"), action: qsTr("Search conversations") },
        { keys: qsTr("Ctrl+Enter", "keys"), action: qsTr("Send the message") },
        { keys: qsTr("Ctrl+,", "keys"), action: qsTr("Settings") },
        { keys: qsTr("Ctrl+?", "keys"), action: qsTr("Keyboard shortcuts") },
        { keys: qsTr("Ctrl+Z", "keys"), action: qsTr("Undo a deletion, while it is offered") },
        { keys: qsTr("Escape", "keys"), action: qsTr("Back, or close what is open") },
        { keys: qsTr("Ctrl+Q", "keys"), action: qsTr("Quit") },
    ]

    function openShortcuts() {
        if (stack.currentItem && stack.currentItem.objectName === "shortcutsPage")
            return
        const page = stack.push("qrc:/qt/qml/Tessary/Desktop/qml/ShortcutsPage.qml", {
            objectName: "shortcutsPage",
            shortcuts: window.shortcutList
        })
        if (page)
            page.backRequested.connect(window.goBack)
    }

    // A new conversation starts on the chat screen, whatever was open over it.
    function newConversation() {
        while (stack.depth > 1)
            stack.pop(null, StackView.Immediate)
        window.chatSession.conversations.createNew()
    }

    // Back from whatever is on top: a page may first close something of its own (a sheet).
    function goBack() {
        if (stack.currentItem === chatPage && chatPage.closeOverlays())
            return
        if (stack.depth > 1)
            stack.pop()
    }

    Shortcut {
        sequence: "Ctrl+,"
        onActivated: window.openSettings("")
    }
    Shortcut {
        sequences: ["Esc", "Alt+Left"]
        onActivated: window.goBack()
    }
    Shortcut {
        sequence: "Ctrl+N"
        onActivated: window.newConversation()
    }
    Shortcut {
        // "?" is typed with Shift on most layouts. Under X11 one key press then matches two of
        // these, which Qt reports as ambiguous though both are this shortcut's.
        sequences: ["Ctrl+?", "Ctrl+Shift+?", "Ctrl+Shift+/"]
        onActivated: window.openShortcuts()
        onActivatedAmbiguously: window.openShortcuts()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: Qt.quit()
    }

    StackView {
        id: stack
        objectName: "pages"
        anchors.fill: parent
        initialItem: ChatPage {
            id: chatPage
            session: window.chatSession
            linkOpener: window.linkOpener
            clipboard: window.clipboard
            engines: window.engines
            onSettingsRequested: section => window.openSettings(section)
        }
    }

    Connections {
        target: window.approver
        function onCurrentChanged() { window.askToolAccess() }
    }

    Connections {
        target: window.elicitor
        function onCurrentChanged() { window.askQuestion() }
    }

    Component {
        id: noticeComponent
        StartupNotice {}
    }
    Component.onCompleted: {
        window.askToolAccess()
        window.askQuestion()
        if (window.notices.length > 0)
            noticeComponent.createObject(window.contentItem, {
                parent: window.contentItem,
                message: window.notices.join("\n\n"),
            })
    }
}
