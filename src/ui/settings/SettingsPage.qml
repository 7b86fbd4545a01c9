import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Assets
import Tessary.Ui.Common
import Tessary.Ui.Settings
import Tessary.Ui.ToolAccess

// The settings screen: theme mode, models, MCP servers, then About & Help and the version line.
// The sheets' buffers live as long as the screen; leaving it drops them.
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

    signal backRequested()

    readonly property LlmForm llmForm: LlmForm {}
    readonly property McpForm mcpForm: McpForm {}
    readonly property alias snackBar: snackBar
    readonly property alias addLlmSheet: addLlmSheet
    readonly property alias addMcpSheet: addMcpSheet
    readonly property alias serverRuleSheet: serverRuleSheet

    // Closes what this screen has open over itself; true when there was something.
    function closeOverlays() {
        for (const sheet of [addLlmSheet, addMcpSheet, serverRuleSheet]) {
            if (sheet.visible) {
                sheet.close()
                return true
            }
        }
        return false
    }

    title: "Settings"
    background: Rectangle { color: page.theme.background }

    header: ToolBar {
        background: Rectangle { color: page.theme.appBar }
        RowLayout {
            anchors.fill: parent
            IconButton {
                objectName: "backButton"
                glyph: Icons.arrowLeft
                name: "Back"
                onClicked: page.backRequested()
            }
            Label {
                Layout.fillWidth: true
                text: "Settings"
                font.bold: true
                font.pixelSize: Units.textTitle
                color: page.theme.textOnSurface
            }
        }
    }

    // Errors the MCP registry publishes while this screen is open, each once.
    Connections {
        target: page.mcpSettings
        function onErrorPublished(message) {
            snackBar.show(message, true)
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
                text: "Settings & Preferences"
                font.bold: true
                font.pixelSize: Units.textHeadline
                color: page.theme.textOnSurface
            }

            CollapsibleSection {
                objectName: "appearanceSection"
                title: "Appearance"
                glyph: Icons.sunMoon
                content: ColumnLayout {
                    spacing: 0
                    Repeater {
                        model: [ThemeSettings.System, ThemeSettings.Light, ThemeSettings.Dark]
                        RadioButton {
                            required property int modelData
                            objectName: "mode" + page.themeSettings.label(modelData)
                            Layout.leftMargin: Units.gapHuge
                            text: page.themeSettings.label(modelData)
                            checked: page.themeSettings.mode === modelData
                            onClicked: page.themeSettings.setMode(modelData)
                        }
                    }
                }
            }
            Divider {}

            CollapsibleSection {
                objectName: "llmSection"
                title: "LLM"
                glyph: Icons.bot
                content: ColumnLayout {
                    spacing: 0
                    Repeater {
                        model: page.llmSettings
                        SettingsRow {
                            required property int index
                            required property string configName
                            required property string configModel
                            required property bool isSelected
                            objectName: "llmRow"
                            Layout.leftMargin: Units.gap
                            title: configName
                            subtitle: configModel
                            trailingGlyph: isSelected ? Icons.check : ""
                            trailingColor: page.theme.primary
                            Accessible.checkable: true
                            Accessible.checked: isSelected
                            onClicked: page.llmSettings.select(index)
                        }
                    }
                    SettingsRow {
                        objectName: "addLlmRow"
                        Layout.leftMargin: Units.gap
                        title: "Add LLM"
                        subtitle: "Add a new LLM"
                        leadingGlyph: Icons.plus
                        onClicked: addLlmSheet.open()
                    }
                    SettingsRow {
                        objectName: "clearLlmRow"
                        Layout.leftMargin: Units.gap
                        title: "Clear LLM"
                        subtitle: "Clear all LLMs"
                        leadingGlyph: Icons.trash2
                        onClicked: page.llmSettings.clear()
                    }
                }
            }
            Divider {}

            CollapsibleSection {
                objectName: "mcpSection"
                title: "MCP Servers"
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
                        Accessible.name: "Starting MCP servers"
                    }
                    Repeater {
                        model: page.mcpSettings
                        SettingsRow {
                            required property string serverName
                            required property int toolCount
                            objectName: "mcpRow"
                            Layout.leftMargin: Units.gap
                            title: serverName
                            subtitle: String(toolCount)
                            leading: toolCount > 0 ? String(toolCount) : ""
                            trailingGlyph: toolCount > 0 ? Icons.server : ""
                            Accessible.description: "Tool access rule"
                            // Opens the server's tool access rule.
                            onClicked: serverRuleSheet.openFor(serverName)
                        }
                    }
                    SettingsRow {
                        objectName: "addMcpRow"
                        Layout.leftMargin: Units.gap
                        title: "Add MCP"
                        subtitle: "Add a new MCP to the list"
                        leadingGlyph: Icons.plus
                        onClicked: addMcpSheet.open()
                    }
                    SettingsRow {
                        objectName: "clearMcpRow"
                        Layout.leftMargin: Units.gap
                        title: "Clear MCP"
                        subtitle: "Clear the all MCP from the list"
                        leadingGlyph: Icons.trash2
                        onClicked: page.mcpSettings.clear()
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
        form: page.llmForm
        llmSettings: page.llmSettings
    }
    AddMcpSheet {
        id: addMcpSheet
        objectName: "addMcpSheet"
        form: page.mcpForm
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
