import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.ToolAccess

// The tool access rule of one running MCP server: ask (the default), allow all tools or block
// all tools, and, only when the user turns it on, read-only tools without asking (the server
// marks its tools read-only itself, so that is a hint it chose to trust). Every choice applies
// at once.
Sheet {
    id: sheet

    required property ToolAccessSettings toolAccess
    // The server whose rule is shown; set before opening.
    property string server: ""

    function openFor(name) {
        server = name
        open()
    }

    body: ColumnLayout {
        id: form
        spacing: Units.gapSmall

        // Read again whenever a grant or rule changes.
        readonly property int mode: {
            sheet.toolAccess.revision
            return sheet.toolAccess.ruleMode(sheet.server)
        }
        readonly property bool readOnlyAllowed: {
            sheet.toolAccess.revision
            return sheet.toolAccess.readOnlyAllowed(sheet.server)
        }

        function choose(mode, readOnly) {
            sheet.toolAccess.setRule(sheet.server, mode, readOnly)
        }

        Label {
            objectName: "ruleTitle"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            Layout.topMargin: Units.gap
            text: "Tool access for " + sheet.server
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
            text: "Applies to this server as it is configured now; if it is replaced by another command or URL, every call is asked again."
            wrapMode: Text.Wrap
            font.pixelSize: Units.textSmall
            color: sheet.theme.textOnSurfaceVariant
        }

        Repeater {
            model: [
                { mode: ToolAccessSettings.Ask, label: "Ask", name: "ruleAsk" },
                { mode: ToolAccessSettings.AllowAll, label: "Allow all tools", name: "ruleAllowAll" },
                { mode: ToolAccessSettings.BlockAll, label: "Block all tools", name: "ruleBlockAll" },
            ]
            RadioButton {
                required property var modelData
                objectName: modelData.name
                Layout.leftMargin: Units.gapLarge
                text: modelData.label
                Accessible.name: modelData.label
                checked: form.mode === modelData.mode
                onClicked: form.choose(modelData.mode, form.readOnlyAllowed)
            }
        }

        Switch {
            objectName: "ruleReadOnly"
            Layout.leftMargin: Units.gapLarge
            Layout.rightMargin: Units.gapHuge
            Layout.fillWidth: true
            text: "Allow read-only tools without asking"
            Accessible.name: text
            Accessible.description: "Trusts the server's own read-only marks on its tools"
            enabled: form.mode === ToolAccessSettings.Ask
            checked: form.readOnlyAllowed
            onClicked: form.choose(form.mode, checked)
        }
    }
}
