import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.Settings

// "Export servers": the configured servers in the "mcpServers" shape other clients read, to copy.
// The values of environment variables and headers are left out (as placeholders to fill in on
// import) unless "Include secrets" is ticked.
Sheet {
    id: sheet

    required property McpSettings mcpSettings
    property bool includeSecrets: false
    property int revision: 0 // a new text at each opening
    readonly property string text: revision >= 0 ? mcpSettings.exportServers(includeSecrets) : ""

    title: qsTr("Export servers")
    onAboutToShow: {
        includeSecrets = false
        revision += 1
    }

    body: ColumnLayout {
        spacing: Units.gapMedium

        Label {
            Layout.leftMargin: Units.gapHuge
            Layout.topMargin: Units.gap
            text: sheet.title
            font.bold: true
            font.pixelSize: Units.textTitle
            color: sheet.theme.textOnSurface
        }
        CheckBox {
            objectName: "includeSecrets"
            Layout.leftMargin: Units.gapHuge
            text: qsTr("Include secrets")
            checked: sheet.includeSecrets
            onToggled: sheet.includeSecrets = checked
            Accessible.name: text
            Accessible.description: qsTr("Writes the values of environment variables and headers too")
        }
        TextArea {
            objectName: "exportText"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.family: sheet.theme.codeFamily
            font.pixelSize: Units.textSmall
            text: sheet.text
            Accessible.name: qsTr("Exported servers")
        }
        RaisedButton {
            objectName: "copyExportButton"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            text: qsTr("Copy")
            onClicked: {
                sheet.mcpSettings.copyText(sheet.text)
                sheet.close()
            }
        }
    }
}
