import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Assets
import Tessary.Ui.Common
import Tessary.Ui.Settings

// The Add MCP sheet: name, command or HTTP URL, comma-separated arguments and the environment
// variables collected with the plus button; for an HTTP URL also the headers every request
// carries (a token, most often), their values hidden unless asked.
Sheet {
    id: sheet

    required property McpForm form
    required property McpSettings mcpSettings

    // A value that is likely a credential is not shown in the list of variables.
    function looksSecret(name) {
        return /key|token|secret|password|passwd|auth|credential/i.test(name)
    }

    body: ColumnLayout {
        spacing: Units.gapMedium

        Label {
            Layout.leftMargin: Units.gapHuge
            Layout.topMargin: Units.gap
            text: "Add MCP"
            font.bold: true
            font.pixelSize: Units.textTitle
            color: sheet.theme.textOnSurface
        }

        TextField {
            objectName: "nameField"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            placeholderText: "Name of MCP Server"
            Accessible.name: placeholderText
            text: sheet.form.name
            onTextEdited: sheet.form.name = text
        }
        TextField {
            objectName: "commandField"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            placeholderText: "Command/SSE URL"
            Accessible.name: placeholderText
            text: sheet.form.command
            onTextEdited: sheet.form.command = text
        }
        TextField {
            objectName: "argumentsField"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            placeholderText: "Arguments for the command"
            Accessible.name: placeholderText
            text: sheet.form.arguments
            onTextEdited: sheet.form.arguments = text
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapLarge
            TextField {
                objectName: "envNameField"
                Layout.fillWidth: true
                placeholderText: "Environment Variables"
                Accessible.name: "Environment Variables (name)"
                text: sheet.form.envName
                onTextEdited: sheet.form.envName = text
            }
            TextField {
                objectName: "envValueField"
                Layout.fillWidth: true
                placeholderText: "Environment Variables"
                Accessible.name: "Environment Variables (value)"
                echoMode: sheet.looksSecret(sheet.form.envName) ? TextInput.Password : TextInput.Normal
                text: sheet.form.envValue
                onTextEdited: sheet.form.envValue = text
            }
            IconButton {
                objectName: "addVariableButton"
                glyph: Icons.plus
                name: "Add environment variable"
                // A process environment has no place for a nameless variable or one with "=".
                enabled: sheet.form.envName.length > 0 && sheet.form.envName.indexOf("=") < 0
                onClicked: sheet.form.putVariable()
            }
        }

        Repeater {
            model: sheet.form.envNames
            SettingsRow {
                id: variableRow
                required property int index
                required property string modelData
                objectName: "variableRow"
                Layout.leftMargin: Units.gap
                Layout.rightMargin: Units.gap
                title: modelData
                subtitle: sheet.looksSecret(modelData) ? "\u2022\u2022\u2022\u2022\u2022\u2022"
                                                       : (sheet.form.envValues[index] ?? "")
                onClicked: sheet.form.removeVariable(index)
                IconButton {
                    objectName: "removeVariableButton"
                    anchors.right: parent.right
                    anchors.rightMargin: Units.gap
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: Icons.trash2
                    name: "Remove " + variableRow.modelData
                    onClicked: sheet.form.removeVariable(variableRow.index)
                }
            }
        }

        RowLayout {
            objectName: "headerFields"
            visible: sheet.mcpSettings.isHttpUrl(sheet.form.command)
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapLarge
            TextField {
                objectName: "headerNameField"
                Layout.fillWidth: true
                placeholderText: "Header"
                Accessible.name: "Header (name)"
                text: sheet.form.headerName
                onTextEdited: sheet.form.headerName = text
            }
            TextField {
                objectName: "headerValueField"
                Layout.fillWidth: true
                placeholderText: "Value"
                Accessible.name: "Header (value)"
                echoMode: showHeaderValues.checked ? TextInput.Normal : TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                text: sheet.form.headerValue
                onTextEdited: sheet.form.headerValue = text
            }
            IconButton {
                id: showHeaderValues
                objectName: "showHeaderValuesButton"
                checkable: true
                glyph: checked ? Icons.eyeOff : Icons.eye
                name: "Show header values"
            }
            IconButton {
                objectName: "addHeaderButton"
                glyph: Icons.plus
                name: "Add header"
                // A header that could not be sent as it is never gets into the list.
                enabled: sheet.mcpSettings.isUsableHeader(sheet.form.headerName, sheet.form.headerValue)
                onClicked: sheet.form.putHeader()
            }
        }

        Repeater {
            model: sheet.mcpSettings.isHttpUrl(sheet.form.command) ? sheet.form.headerNames : []
            SettingsRow {
                id: headerRow
                required property int index
                required property string modelData
                objectName: "headerRow"
                Layout.leftMargin: Units.gap
                Layout.rightMargin: Units.gap
                title: modelData
                subtitle: showHeaderValues.checked ? (sheet.form.headerValues[index] ?? "") : "\u2022\u2022\u2022\u2022\u2022\u2022"
                IconButton {
                    objectName: "removeHeaderButton"
                    anchors.right: parent.right
                    anchors.rightMargin: Units.gap
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: Icons.trash2
                    name: "Remove " + headerRow.modelData
                    onClicked: sheet.form.removeHeader(headerRow.index)
                }
            }
        }

        RaisedButton {
            objectName: "addMcpButton"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            text: "Add MCP"
            onClicked: {
                sheet.mcpSettings.addServer(sheet.form.name, sheet.form.command, sheet.form.arguments,
                                            sheet.form.envNames, sheet.form.envValues,
                                            sheet.form.headerNames, sheet.form.headerValues)
                sheet.close()
            }
        }
    }
}
