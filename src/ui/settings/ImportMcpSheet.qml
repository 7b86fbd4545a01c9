import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.Settings

// "Import servers": the servers of another client's configuration, pasted as text. Before
// anything changes it lists what the import would do with each server (new, replacing the one
// of that name, or refused and why) and asks for the values of the text's placeholders, such as
// ${API_KEY}. "Import" takes every server or none.
Sheet {
    id: sheet

    required property McpSettings mcpSettings
    property string text: ""
    readonly property var preview: text.trim().length > 0 ? mcpSettings.previewImport(text) : null
    property var values: ({})
    property string failure: ""
    readonly property bool filled: !!preview && preview.placeholders.every(name => (values[name] || "").length > 0)

    signal imported(int count)

    title: qsTr("Import servers")
    onAboutToShow: {
        text = ""
        values = {}
        failure = ""
    }

    function outcomeText(server) {
        if (server.outcome === "new")
            return qsTr("New")
        if (server.outcome === "replaces")
            return qsTr("Replaces the configured server (its tool grants no longer apply)")
        return qsTr("Refused: %1").arg(server.reason)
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
        Label {
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            text: qsTr("Paste a configuration with \"mcpServers\" or \"servers\", as server READMEs show it.")
            wrapMode: Text.Wrap
            color: sheet.theme.textOnSurfaceVariant
        }
        TextArea {
            objectName: "importText"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            Layout.preferredHeight: 160
            focus: true
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            font.family: sheet.theme.codeFamily
            font.pixelSize: Units.textSmall
            placeholderText: qsTr("{\"mcpServers\": {\"name\": {\"command\": \"npx\", \"args\": [\u2026]}}}")
            onTextChanged: {
                sheet.text = text
                sheet.failure = ""
            }
            Accessible.name: qsTr("Configuration to import")
        }

        Label {
            objectName: "importError"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            visible: text.length > 0
            text: sheet.failure.length > 0 ? sheet.failure : sheet.preview ? sheet.preview.error : ""
            wrapMode: Text.Wrap
            color: sheet.theme.error
        }
        Repeater {
            model: sheet.preview ? sheet.preview.servers : []
            ColumnLayout {
                id: previewRow
                objectName: "previewRow"
                required property var modelData
                Layout.fillWidth: true
                Layout.leftMargin: Units.gapHuge
                Layout.rightMargin: Units.gapHuge
                spacing: 0
                Accessible.role: Accessible.StaticText
                Accessible.name: previewRow.modelData.name + ": " + sheet.outcomeText(previewRow.modelData)
                Label {
                    Layout.fillWidth: true
                    text: previewRow.modelData.name
                    elide: Text.ElideRight
                    font.bold: true
                    color: sheet.theme.textOnSurface
                }
                Label {
                    Layout.fillWidth: true
                    text: sheet.outcomeText(previewRow.modelData)
                    wrapMode: Text.Wrap
                    font.pixelSize: Units.textSmall
                    color: previewRow.modelData.outcome === "refused" ? sheet.theme.error : sheet.theme.textOnSurfaceVariant
                }
            }
        }
        Repeater {
            model: sheet.preview ? sheet.preview.notes : []
            Label {
                required property string modelData
                Layout.fillWidth: true
                Layout.leftMargin: Units.gapHuge
                Layout.rightMargin: Units.gapHuge
                text: qsTr("Note: %1").arg(modelData)
                wrapMode: Text.Wrap
                font.pixelSize: Units.textSmall
                color: sheet.theme.textOnSurfaceVariant
            }
        }
        Repeater {
            model: sheet.preview ? sheet.preview.placeholders : []
            LabeledField {
                required property string modelData
                objectName: "placeholderField"
                label: modelData
                hint: qsTr("The value of ${%1}").arg(modelData)
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                text: sheet.values[modelData] || ""
                onTextEdited: {
                    const next = Object.assign({}, sheet.values)
                    next[modelData] = text
                    sheet.values = next
                }
            }
        }
        RaisedButton {
            objectName: "importButton"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            text: qsTr("Import")
            enabled: !!sheet.preview && sheet.preview.canApply && sheet.filled
            onClicked: {
                const count = sheet.preview.servers.length
                sheet.failure = sheet.mcpSettings.importServers(sheet.text, sheet.values)
                if (sheet.failure.length === 0) {
                    sheet.close()
                    sheet.imported(count)
                }
            }
        }
    }
}
