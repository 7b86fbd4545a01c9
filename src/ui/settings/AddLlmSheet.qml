import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Assets
import Tessary.Ui.Common
import Tessary.Ui.Settings

// The Add LLM sheet: provider, model (the catalogue's and the provider's own listing, or any
// typed name), API key (hidden unless shown) and an optional address.
Sheet {
    id: sheet

    required property LlmForm form
    required property LlmSettings llmSettings

    // What the current listing was asked with: the same question is not asked twice in a row.
    property string listedFor: ""

    function listModels() {
        const question = JSON.stringify([sheet.form.provider, sheet.form.apiKey, sheet.form.url])
        if (sheet.form.provider.length === 0 || question === sheet.listedFor)
            return
        sheet.listedFor = question
        sheet.llmSettings.listModels(sheet.form.provider, sheet.form.apiKey, sheet.form.url)
    }

    onOpened: listModels()

    body: ColumnLayout {
        spacing: Units.gapMedium

        Label {
            Layout.leftMargin: Units.gapHuge
            Layout.topMargin: Units.gap
            text: "Add LLM"
            font.bold: true
            font.pixelSize: Units.textTitle
            color: sheet.theme.textOnSurface
        }

        ComboBox {
            id: providerBox
            objectName: "providerBox"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            model: sheet.llmSettings.providers
            // No entry preselected, even when one was chosen before.
            currentIndex: -1
            displayText: currentIndex < 0 ? "Provider" : currentText
            Accessible.name: "Provider"
            onActivated: index => {
                sheet.form.provider = textAt(index)
                sheet.listModels()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            visible: sheet.form.provider.length > 0
            spacing: Units.gapMedium

            RowLayout {
                Layout.fillWidth: true
                ComboBox {
                    id: modelBox
                    objectName: "modelBox"
                    Layout.fillWidth: true
                    editable: true
                    currentIndex: -1
                    model: {
                        const names = sheet.llmSettings.catalogueModels(sheet.form.provider).slice()
                        for (const name of sheet.llmSettings.listedModels)
                            if (names.indexOf(name) < 0)
                                names.push(name)
                        return names
                    }
                    Accessible.name: "Model"
                    Component.onCompleted: editText = sheet.form.model
                    onModelChanged: {
                        currentIndex = -1
                        editText = sheet.form.model
                    }
                    onActivated: index => sheet.form.model = textAt(index)
                    // The field's hint: an editable drop-down has no placeholder of its own.
                    Label {
                        x: modelBox.leftPadding
                        anchors.verticalCenter: parent.verticalCenter
                        visible: modelBox.editText.length === 0
                        text: "Model"
                        color: sheet.theme.outline
                        Accessible.ignored: true
                    }
                    // Only what the user types goes into the buffer (not the field emptied as
                    // the sheet closes).
                    Connections {
                        target: modelBox.contentItem
                        function onTextEdited() {
                            sheet.form.model = modelBox.contentItem.text
                        }
                    }
                }
                BusyIndicator {
                    objectName: "listingMark"
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 28
                    running: sheet.llmSettings.listingModels
                    visible: running
                    Accessible.name: "Loading the provider's models"
                }
            }

            RowLayout {
                Layout.fillWidth: true
                TextField {
                    id: keyField
                    objectName: "apiKeyField"
                    Layout.fillWidth: true
                    placeholderText: "API Key"
                    Accessible.name: "API Key"
                    echoMode: showKey.checked ? TextInput.Normal : TextInput.Password
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                    text: sheet.form.apiKey
                    onTextEdited: sheet.form.apiKey = text
                    onEditingFinished: sheet.listModels()
                }
                IconButton {
                    id: showKey
                    objectName: "showKeyButton"
                    checkable: true
                    glyph: checked ? Icons.eyeOff : Icons.eye
                    name: "Show API key"
                }
            }

            TextField {
                objectName: "urlField"
                Layout.fillWidth: true
                placeholderText: sheet.llmSettings.defaultUrl(sheet.form.provider)
                Accessible.name: "URL (optional)"
                Accessible.description: placeholderText
                text: sheet.form.url
                onTextEdited: sheet.form.url = text
                onEditingFinished: sheet.listModels()
                Label {
                    anchors.bottom: parent.top
                    text: "URL (optional)"
                    font.pixelSize: 11
                    color: sheet.theme.textOnSurfaceVariant
                }
            }
        }

        RaisedButton {
            objectName: "addLlmButton"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            text: "Add LLM"
            onClicked: {
                sheet.llmSettings.add(sheet.form.provider, sheet.form.model, sheet.form.apiKey, sheet.form.url)
                sheet.close()
            }
        }
    }
}
