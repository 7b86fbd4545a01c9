import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Assets
import Tessary.Ui.Common
import Tessary.Ui.Settings
import Tessary.Ui.ToolAccess

// The settings screen: theme mode, models, MCP servers, tool access, then About & Help and the
// version line. Every control is reached with Tab in reading order; the body scrolls to the one
// that takes the focus.
Page {
    id: page

    readonly property Theme theme: Theme.current
    required property ThemeSettings themeSettings
    required property LlmSettings llmSettings
    required property McpSettings mcpSettings
    required property ToolAccessSettings toolAccess
    required property LinkOpener linkOpener
    required property HelpSite helpSite
    required property LicenseListModel licenses
    // Desktop notifications; the section is left out without it.
    property NotificationSettings notificationSettings: null
    // The section open when the page opens ("llm" from the chat page's configuration hint).
    property string initialSection: ""

    signal backRequested()

    readonly property alias snackBar: snackBar
    readonly property alias addLlmSheet: addLlmSheet
    readonly property alias addMcpSheet: addMcpSheet
    readonly property alias serverRuleSheet: serverRuleSheet
    readonly property alias importMcpSheet: importMcpSheet
    readonly property alias exportMcpSheet: exportMcpSheet

    // Closes what this screen has open over itself; true when there was something.
    function closeOverlays() {
        for (const sheet of [addLlmSheet, addMcpSheet, serverRuleSheet, importMcpSheet, exportMcpSheet]) {
            if (sheet.visible) {
                sheet.close()
                return true
            }
        }
        return false
    }

    function addLlm() {
        page.llmSettings.newDraft()
        addLlmSheet.open()
    }
    function editLlm(row) {
        page.llmSettings.editDraft(row)
        addLlmSheet.open()
    }
    function addMcp() {
        page.mcpSettings.newDraft()
        addMcpSheet.open()
    }
    function editMcp(name) {
        page.mcpSettings.editDraft(name)
        addMcpSheet.open()
    }
    function clearLlms() {
        page.llmSettings.clear()
        if (page.llmSettings.canUndoClear)
            snackBar.show(qsTr("All LLMs cleared."), false, qsTr("Undo"), () => page.llmSettings.undoClear())
    }
    function clearMcps() {
        page.mcpSettings.clear()
        if (page.mcpSettings.canUndoClear)
            snackBar.show(qsTr("All MCP servers cleared."), false, qsTr("Undo"), () => page.mcpSettings.undoClear())
    }

    // Keeps the control that has the keyboard's focus in view.
    function reveal(item) {
        let inside = false
        for (let node = item; node && !inside; node = node.parent)
            inside = node === column
        if (!inside)
            return
        const top = item.mapToItem(column, 0, 0).y
        const bottom = top + item.height
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top - 16)
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(flick.contentHeight - flick.height, bottom - flick.height + 16)
    }

    title: qsTr("Settings")
    Accessible.name: qsTr("Settings")
    background: Rectangle { color: page.theme.background }

    header: ToolBar {
        background: Rectangle { color: page.theme.appBar }
        RowLayout {
            anchors.fill: parent
            IconButton {
                objectName: "backButton"
                glyph: Icons.arrowLeft
                name: qsTr("Back")
                focus: true
                onClicked: page.backRequested()
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Settings")
                font.bold: true
                font.pixelSize: Units.textTitle
                color: page.theme.textOnSurface
            }
        }
    }

    // Errors the MCP registry publishes while this screen is open, each once; one that names a
    // server waiting for a sign-in offers it.
    Connections {
        target: page.mcpSettings
        function onErrorPublished(message, signInServer) {
            if (signInServer.length > 0)
                snackBar.show(message, true, qsTr("Sign in"), () => page.mcpSettings.signIn(signInServer))
            else
                snackBar.show(message, true)
        }
    }
    Connections {
        target: page.Window.window
        function onActiveFocusItemChanged() {
            page.reveal(page.Window.activeFocusItem)
        }
    }

    SnackBar {
        id: snackBar
        objectName: "settingsSnackBar"
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(flick.width, 860)
            x: (flick.width - width) / 2
            spacing: 0

            Label {
                Layout.margins: Units.gapLarge
                text: qsTr("Settings & Preferences")
                font.bold: true
                font.pixelSize: Units.textHeadline
                color: page.theme.textOnSurface
                Accessible.role: Accessible.Heading
            }

            CollapsibleSection {
                objectName: "appearanceSection"
                title: qsTr("Appearance")
                glyph: Icons.sunMoon
                content: ColumnLayout {
                    spacing: 0
                    Repeater {
                        model: [ThemeMode.System, ThemeMode.Light, ThemeMode.Dark]
                        RadioButton {
                            id: choice
                            required property int modelData
                            required property int index
                            objectName: "mode" + ["SYSTEM", "LIGHT", "DARK"][index]
                            Layout.leftMargin: Units.gapHuge
                            text: page.themeSettings.label(modelData)
                            Accessible.name: text
                            Accessible.onPressAction: page.themeSettings.setMode(modelData)
                            checked: page.themeSettings.mode === modelData
                            onClicked: page.themeSettings.setMode(modelData)
                            FocusRing {
                                shown: choice.visualFocus
                            }
                        }
                    }
                }
            }
            Divider {}

            CollapsibleSection {
                objectName: "notificationsSection"
                visible: page.notificationSettings !== null
                title: qsTr("Notifications")
                glyph: Icons.bell
                content: ColumnLayout {
                    spacing: 0
                    Switch {
                        id: notifySwitch
                        objectName: "notifySwitch"
                        Layout.leftMargin: Units.gapHuge
                        Layout.rightMargin: Units.gapLarge
                        Layout.fillWidth: true
                        text: qsTr("Tell me when a reply finishes or a tool asks for access while the window is in the background")
                        checked: page.notificationSettings !== null && page.notificationSettings.enabled
                        onToggled: page.notificationSettings.enabled = checked
                        Accessible.name: text
                        contentItem: Label {
                            leftPadding: notifySwitch.indicator.width + notifySwitch.spacing
                            text: notifySwitch.text
                            wrapMode: Text.Wrap
                            color: page.theme.textOnSurface
                            verticalAlignment: Text.AlignVCenter
                        }
                        FocusRing {
                            shown: notifySwitch.visualFocus
                        }
                    }
                }
            }
            Divider {
                visible: page.notificationSettings !== null
            }

            CollapsibleSection {
                objectName: "llmSection"
                expanded: page.initialSection === "llm"
                title: qsTr("LLM")
                glyph: Icons.bot
                content: ColumnLayout {
                    spacing: 0
                    Repeater {
                        model: page.llmSettings
                        RowLayout {
                            id: llmRow
                            required property int index
                            required property string configName
                            required property string configModel
                            required property bool isSelected
                            Layout.fillWidth: true
                            Layout.leftMargin: Units.gap
                            spacing: 0
                            SettingsRow {
                                objectName: "llmRow"
                                title: llmRow.configName
                                subtitle: llmRow.configModel
                                trailingGlyph: llmRow.isSelected ? Icons.check : ""
                                trailingColor: page.theme.primary
                                Accessible.role: Accessible.RadioButton
                                Accessible.checkable: true
                                Accessible.checked: llmRow.isSelected
                                Accessible.description: llmRow.isSelected ? qsTr("selected") : qsTr("select this model")
                                onClicked: page.llmSettings.select(llmRow.index)
                            }
                            IconButton {
                                objectName: "editLlmButton"
                                glyph: Icons.pencil
                                name: qsTr("Edit %1 %2").arg(llmRow.configName).arg(llmRow.configModel)
                                onClicked: page.editLlm(llmRow.index)
                            }
                            IconButton {
                                objectName: "removeLlmButton"
                                glyph: Icons.trash2
                                name: qsTr("Remove %1 %2").arg(llmRow.configName).arg(llmRow.configModel)
                                onClicked: page.llmSettings.remove(llmRow.index)
                            }
                        }
                    }
                    SettingsRow {
                        objectName: "addLlmRow"
                        Layout.leftMargin: Units.gap
                        title: qsTr("Add LLM")
                        subtitle: qsTr("Add a new LLM")
                        leadingGlyph: Icons.plus
                        onClicked: page.addLlm()
                    }
                    SettingsRow {
                        objectName: "clearLlmRow"
                        Layout.leftMargin: Units.gap
                        title: qsTr("Clear LLM")
                        subtitle: qsTr("Clear all LLMs")
                        leadingGlyph: Icons.trash2
                        onClicked: page.clearLlms()
                    }
                }
            }
            Divider {}

            CollapsibleSection {
                objectName: "mcpSection"
                title: qsTr("MCP Servers")
                glyph: Icons.server
                content: ColumnLayout {
                    spacing: 0
                    ProgressBar {
                        objectName: "mcpProgress"
                        Layout.fillWidth: true
                        Layout.leftMargin: Units.gapHuge
                        Layout.rightMargin: Units.gapHuge
                        visible: page.mcpSettings.loading
                        indeterminate: true
                        Accessible.name: qsTr("Starting MCP servers")
                    }
                    Repeater {
                        model: page.mcpSettings
                        McpServerRow {
                            tokensHint: page.mcpSettings.tokensHint
                            onRuleRequested: serverRuleSheet.openFor(serverName)
                            onRetryRequested: page.mcpSettings.retry(serverName)
                            onEditRequested: page.editMcp(serverName)
                            onRemoveRequested: page.mcpSettings.remove(serverName)
                            onSignInRequested: page.mcpSettings.signIn(serverName)
                            onCancelSignInRequested: page.mcpSettings.cancelSignIn(serverName)
                            onSignOutRequested: page.mcpSettings.signOut(serverName)
                            onSwitched: on => page.mcpSettings.setServerOn(serverName, on)
                            onRestartRequested: page.mcpSettings.restart(serverName)
                            onToolSwitched: (tool, on) => page.mcpSettings.setToolOn(serverName, tool, on)
                        }
                    }
                    SettingsRow {
                        objectName: "addMcpRow"
                        Layout.leftMargin: Units.gap
                        title: qsTr("Add MCP")
                        subtitle: qsTr("Add a new MCP to the list")
                        leadingGlyph: Icons.plus
                        onClicked: page.addMcp()
                    }
                    SettingsRow {
                        objectName: "importMcpRow"
                        Layout.leftMargin: Units.gap
                        title: qsTr("Import servers")
                        subtitle: qsTr("Paste the servers of another client's configuration")
                        leadingGlyph: Icons.download
                        onClicked: importMcpSheet.open()
                    }
                    SettingsRow {
                        objectName: "exportMcpRow"
                        Layout.leftMargin: Units.gap
                        title: qsTr("Export servers")
                        subtitle: qsTr("The servers as other clients read them")
                        leadingGlyph: Icons.upload
                        onClicked: exportMcpSheet.open()
                    }
                    SettingsRow {
                        objectName: "clearMcpRow"
                        Layout.leftMargin: Units.gap
                        title: qsTr("Clear MCP")
                        subtitle: qsTr("Clear the all MCP from the list")
                        leadingGlyph: Icons.trash2
                        onClicked: page.clearMcps()
                    }
                }
            }
            Divider {}

            ToolAccessSection {
                objectName: "toolAccessSection"
                toolAccess: page.toolAccess
            }
            Divider {}

            AboutHelp {
                objectName: "aboutHelp"
                linkOpener: page.linkOpener
                snackBar: snackBar
                helpSite: page.helpSite
                onLicensesRequested: page.StackView.view.push(licensePage)
            }

            Label {
                objectName: "versionLine"
                Layout.fillWidth: true
                Layout.topMargin: Units.gapSection
                horizontalAlignment: Text.AlignHCenter
                text: AboutTexts.version
                font.bold: true
                color: page.theme.textOnSurface
            }
        }
    }

    AddLlmSheet {
        id: addLlmSheet
        objectName: "addLlmSheet"
        llmSettings: page.llmSettings
    }
    AddMcpSheet {
        id: addMcpSheet
        objectName: "addMcpSheet"
        mcpSettings: page.mcpSettings
    }
    ImportMcpSheet {
        id: importMcpSheet
        objectName: "importMcpSheet"
        mcpSettings: page.mcpSettings
        onImported: count => snackBar.show(qsTr("%n server(s) imported.", "", count), false, "", null)
    }
    ExportMcpSheet {
        id: exportMcpSheet
        objectName: "exportMcpSheet"
        mcpSettings: page.mcpSettings
    }
    ServerRuleSheet {
        id: serverRuleSheet
        objectName: "serverRuleSheet"
        toolAccess: page.toolAccess
    }

    Component {
        id: licensePage
        LicensePage {
            licenses: page.licenses
            onBackRequested: page.StackView.view.pop()
        }
    }

    // Notices belong to this screen: none is shown after it has gone.
    Component.onDestruction: snackBar.clear()
}
