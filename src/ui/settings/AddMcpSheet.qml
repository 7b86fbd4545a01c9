import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Assets
import Tessary.Ui.Common
import Tessary.Ui.Settings

// The Add MCP sheet: name, command or HTTP URL, comma-separated arguments and the environment
// variables collected with the plus button; for an HTTP URL also the headers every request
// carries (a token, most often), their values hidden unless asked, and under "Advanced" the
// client id and secret of a client registered beforehand for the server's sign-in (the secret
// is never shown, not even that of an edited server). It shows the settings' current draft: a
// new one for each server added, or one filled from the server being edited.
Sheet {
    id: sheet

    required property McpSettings mcpSettings
    readonly property McpServerDraft draft: mcpSettings.draft
    property bool advancedShown: false

    // Each opening starts folded, unless the server being edited has a client or a limit configured.
    onDraftChanged: advancedShown = !!draft && (draft.clientId.length > 0 || draft.timeoutSeconds.length > 0
                                                || draft.toolTimeoutSeconds.length > 0)

    title: sheet.draft && sheet.draft.editing ? qsTr("Edit MCP server") : qsTr("Add MCP")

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

        LabeledField {
            objectName: "nameField"
            label: qsTr("Name of MCP Server")
            text: sheet.draft.name
            onTextEdited: sheet.draft.setName(text)
            // The first field takes the focus as the sheet opens.
            focus: true
        }
        LabeledField {
            objectName: "commandField"
            label: qsTr("Command/SSE URL")
            hint: qsTr("A command such as npx, or the server's http(s) URL")
            text: sheet.draft.command
            onTextEdited: sheet.draft.setCommand(text)
        }
        LabeledField {
            objectName: "argumentsField"
            visible: !sheet.draft.isHttp
            label: qsTr("Arguments for the command")
            hint: qsTr("Separated by commas, e.g. -y,@scope/server,--port,8080")
            text: sheet.draft.arguments
            onTextEdited: sheet.draft.setArguments(text)
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapLarge
            LabeledField {
                objectName: "envNameField"
                Layout.leftMargin: 0
                Layout.rightMargin: 0
                label: qsTr("Environment variable name")
                text: sheet.draft.variableName
                onTextEdited: sheet.draft.setVariableName(text)
                onAccepted: sheet.draft.putVariable()
            }
            LabeledField {
                objectName: "envValueField"
                Layout.leftMargin: 0
                Layout.rightMargin: 0
                label: qsTr("Environment variable value")
                echoMode: sheet.draft.variableValueSecret ? TextInput.Password : TextInput.Normal
                text: sheet.draft.variableValue
                onTextEdited: sheet.draft.setVariableValue(text)
                onAccepted: sheet.draft.putVariable()
            }
            IconButton {
                objectName: "addVariableButton"
                glyph: Icons.plus
                name: qsTr("Add environment variable")
                enabled: sheet.draft.canPutVariable
                onClicked: sheet.draft.putVariable()
            }
        }

        Repeater {
            model: sheet.draft.variables
            EntryRow {
                required property int index
                required property string entryName
                required property string entryValue
                required property bool secret
                objectName: "variableRow"
                title: entryName
                subtitle: secret ? "\u2022\u2022\u2022\u2022\u2022\u2022" : entryValue
                removeName: qsTr("Remove %1").arg(entryName)
                onRemoveRequested: sheet.draft.variables.remove(index)
            }
        }

        RowLayout {
            objectName: "headerFields"
            visible: sheet.draft.isHttp
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapLarge
            LabeledField {
                objectName: "headerNameField"
                Layout.leftMargin: 0
                Layout.rightMargin: 0
                label: qsTr("Header name")
                text: sheet.draft.headerName
                onTextEdited: sheet.draft.setHeaderName(text)
                onAccepted: sheet.draft.putHeader()
            }
            LabeledField {
                objectName: "headerValueField"
                Layout.leftMargin: 0
                Layout.rightMargin: 0
                label: qsTr("Header value")
                echoMode: showHeaderValues.checked ? TextInput.Normal : TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                text: sheet.draft.headerValue
                onTextEdited: sheet.draft.setHeaderValue(text)
                onAccepted: sheet.draft.putHeader()
            }
            IconButton {
                id: showHeaderValues
                objectName: "showHeaderValuesButton"
                checkable: true
                glyph: checked ? Icons.eyeOff : Icons.eye
                name: qsTr("Show header values")
            }
            IconButton {
                objectName: "addHeaderButton"
                glyph: Icons.plus
                name: qsTr("Add header")
                // A header that could not be sent as it is never gets into the list.
                enabled: sheet.draft.canPutHeader
                onClicked: sheet.draft.putHeader()
            }
        }

        Repeater {
            model: sheet.draft.isHttp ? sheet.draft.headers : null
            EntryRow {
                required property int index
                required property string entryName
                required property string entryValue
                objectName: "headerRow"
                title: entryName
                subtitle: showHeaderValues.checked ? entryValue : "\u2022\u2022\u2022\u2022\u2022\u2022"
                removeName: qsTr("Remove %1").arg(entryName)
                onRemoveRequested: sheet.draft.headers.remove(index)
            }
        }

        Button {
            id: advancedButton
            objectName: "advancedButton"
            Layout.leftMargin: Units.gapHuge - leftPadding
            flat: true
            text: qsTr("Advanced")
            font.capitalization: Font.MixedCase
            onClicked: sheet.advancedShown = !sheet.advancedShown
            AccessibleExpansion {
                target: advancedButton
                name: qsTr("Advanced: time limits and the client for signing in")
                expanded: sheet.advancedShown
                onPressed: sheet.advancedShown = !sheet.advancedShown
            }
            FocusRing {
                shown: advancedButton.visualFocus
            }
            contentItem: Row {
                spacing: Units.gap
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: sheet.advancedShown ? Icons.chevronDown : Icons.chevronRight
                    font.family: sheet.theme.iconFamily
                    font.pixelSize: Units.textBody
                    color: sheet.theme.primary
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: advancedButton.text
                    font: advancedButton.font
                    color: sheet.theme.primary
                }
            }
        }
        LabeledField {
            objectName: "timeoutField"
            visible: sheet.advancedShown
            label: qsTr("Time limit for requests (seconds)")
            hint: qsTr("30 when empty")
            inputMethodHints: Qt.ImhDigitsOnly
            text: sheet.draft.timeoutSeconds
            onTextEdited: sheet.draft.setTimeoutSeconds(text)
        }
        LabeledField {
            objectName: "toolTimeoutField"
            visible: sheet.advancedShown
            label: qsTr("Time limit for tool calls (seconds)")
            hint: qsTr("120 when empty")
            inputMethodHints: Qt.ImhDigitsOnly
            text: sheet.draft.toolTimeoutSeconds
            onTextEdited: sheet.draft.setToolTimeoutSeconds(text)
        }
        LabeledField {
            objectName: "clientIdField"
            visible: sheet.draft.isHttp && sheet.advancedShown
            label: qsTr("OAuth client ID")
            hint: qsTr("Only if the server's sign-in wants a client registered beforehand")
            inputMethodHints: Qt.ImhNoPredictiveText
            text: sheet.draft.clientId
            onTextEdited: sheet.draft.setClientId(text)
        }
        LabeledField {
            objectName: "clientSecretField"
            visible: sheet.draft.isHttp && sheet.advancedShown
            label: qsTr("OAuth client secret")
            hint: sheet.draft.keepsClientSecret ? qsTr("Kept as it is; type a new one to replace it") : qsTr("Optional")
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            text: sheet.draft.clientSecret
            onTextEdited: sheet.draft.setClientSecret(text)
        }

        Label {
            objectName: "addMcpProblem"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            visible: text.length > 0
            text: sheet.draft.problem
            wrapMode: Text.Wrap
            color: sheet.theme.textOnSurfaceVariant
        }
        RaisedButton {
            objectName: "addMcpButton"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            text: sheet.draft.editing ? qsTr("Save") : qsTr("Add MCP")
            enabled: sheet.draft.problem.length === 0
            Accessible.description: sheet.draft.problem
            onClicked: {
                if (sheet.mcpSettings.addDraft())
                    sheet.close()
            }
        }
    }
}
