import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.ToolAccess

// The tool access rule of one configured MCP server: ask (the default), allow all tools or block
// all tools, and, only when the user turns it on, read-only tools without asking (the server
// marks its tools read-only itself, so that is a hint it chose to trust). Every choice applies
// at once.
Sheet {
    id: sheet

    required property ToolAccessSettings toolAccess
    // The rule shown; set by openFor().
    property ServerAccessRule rule: null

    function openFor(name) {
        sheet.rule = sheet.toolAccess.ruleOf(name)
        sheet.open()
    }

    title: sheet.rule ? qsTr("Tool access for %1").arg(sheet.rule.server) : ""

    body: ColumnLayout {
        spacing: Units.gapSmall

        Label {
            objectName: "ruleTitle"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            Layout.topMargin: Units.gap
            text: sheet.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.bold: true
            font.pixelSize: Units.textTitle
            color: sheet.theme.textOnSurface
        }
        Label {
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            Layout.bottomMargin: Units.gap
            text: qsTr("Applies to this server as it is configured now; if it is replaced by another command or URL, every call is asked again.")
            wrapMode: Text.Wrap
            font.pixelSize: Units.textSmall
            color: sheet.theme.textOnSurfaceVariant
        }

        Repeater {
            model: [
                { mode: ServerRuleMode.Ask, label: qsTr("Ask", "tool access rule: ask before every call"), name: "ruleAsk" },
                { mode: ServerRuleMode.AllowAll, label: qsTr("Allow all tools"), name: "ruleAllowAll" },
                { mode: ServerRuleMode.BlockAll, label: qsTr("Block all tools"), name: "ruleBlockAll" },
            ]
            RadioButton {
                id: choice
                required property var modelData
                required property int index
                objectName: modelData.name
                Layout.leftMargin: Units.gapLarge
                text: modelData.label
                Accessible.name: modelData.label
                checked: sheet.rule.mode === modelData.mode
                // The first choice takes the focus as the sheet opens.
                focus: index === 0
                onClicked: sheet.rule.setMode(modelData.mode)
                Accessible.onPressAction: sheet.rule.setMode(modelData.mode)
                FocusRing {
                    shown: choice.visualFocus
                }
            }
        }

        Switch {
            id: readOnly
            objectName: "ruleReadOnly"
            Layout.leftMargin: Units.gapLarge
            Layout.rightMargin: Units.gapHuge
            Layout.fillWidth: true
            text: qsTr("Allow read-only tools without asking")
            Accessible.name: text
            Accessible.description: qsTr("Trusts the server's own read-only marks on its tools")
            enabled: sheet.rule.mode === ServerRuleMode.Ask
            checked: sheet.rule.readOnlyAllowed
            onClicked: sheet.rule.setReadOnlyAllowed(checked)
            Accessible.onPressAction: if (enabled) sheet.rule.setReadOnlyAllowed(!checked)
            FocusRing {
                shown: readOnly.visualFocus
            }
        }
    }
}
