import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Assets
import Tessary.Ui.Common
import Tessary.Ui.Settings

// The Add LLM sheet: provider, model (the catalogue's and the provider's own listing, or any
// typed name), API key (hidden unless shown), an optional address, how tools are called and the
// thinking option of providers that have one. It shows the settings' current draft: a new one
// for each model added, or one filled from the model being edited.
Sheet {
    id: sheet

    required property LlmSettings llmSettings
    readonly property LlmDraft draft: llmSettings.draft

    title: sheet.draft && sheet.draft.editing ? qsTr("Edit LLM") : qsTr("Add LLM")

    onOpened: sheet.draft.listModels()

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

        ComboBox {
            id: providerBox
            objectName: "providerBox"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            model: sheet.draft.providers
            currentIndex: sheet.draft.providerIndex
            displayText: currentIndex < 0 ? qsTr("Provider") : currentText
            focus: true
            Accessible.name: qsTr("Provider")
            Accessible.description: currentIndex < 0 ? qsTr("none chosen") : currentText
            onActivated: index => {
                sheet.draft.setProvider(textAt(index))
                sheet.draft.listModels()
            }
            FocusRing { shown: providerBox.visualFocus }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            visible: sheet.draft.providerIndex >= 0
            spacing: Units.gapMedium

            RowLayout {
                Layout.fillWidth: true
                ComboBox {
                    id: modelBox
                    objectName: "modelBox"
                    Layout.fillWidth: true
                    editable: true
                    model: sheet.draft.models
                    Accessible.name: qsTr("Model")
                    Accessible.role: Accessible.ComboBox
                    Component.onCompleted: {
                        currentIndex = -1
                        editText = sheet.draft.model
                    }
                    // A new list (another provider, the service's listing) keeps what was typed.
                    onModelChanged: {
                        currentIndex = find(sheet.draft.model)
                        editText = sheet.draft.model
                    }
                    onActivated: index => sheet.draft.setModel(textAt(index))
                    // The field's hint: an editable drop-down has no placeholder of its own.
                    Label {
                        x: modelBox.leftPadding
                        anchors.verticalCenter: parent.verticalCenter
                        visible: modelBox.editText.length === 0
                        text: qsTr("Model")
                        color: sheet.theme.outline
                        Accessible.ignored: true
                    }
                    Connections {
                        target: modelBox.contentItem
                        function onTextEdited() {
                            sheet.draft.setModel(modelBox.contentItem.text)
                        }
                    }
                }
                BusyIndicator {
                    objectName: "listingMark"
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 28
                    running: sheet.draft.listing
                    visible: running
                    Accessible.name: qsTr("Loading the provider's models")
                }
            }

            RowLayout {
                Layout.fillWidth: true
                LabeledField {
                    id: keyField
                    objectName: "apiKeyField"
                    Layout.leftMargin: 0
                    Layout.rightMargin: 0
                    label: sheet.draft.needsKey ? qsTr("API Key") : qsTr("API Key (optional)")
                    echoMode: showKey.checked ? TextInput.Normal : TextInput.Password
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                    text: sheet.draft.apiKey
                    onTextEdited: sheet.draft.setApiKey(text)
                    onEditingFinished: sheet.draft.listModels()
                }
                IconButton {
                    id: showKey
                    objectName: "showKeyButton"
                    checkable: true
                    glyph: checked ? Icons.eyeOff : Icons.eye
                    name: qsTr("Show API key")
                }
            }

            LabeledField {
                objectName: "urlField"
                Layout.leftMargin: 0
                Layout.rightMargin: 0
                label: qsTr("URL (optional)")
                hint: sheet.draft.defaultUrl
                text: sheet.draft.url
                onTextEdited: sheet.draft.setUrl(text)
                onEditingFinished: sheet.draft.listModels()
            }

            // How the model is given the tools: the provider's own tool definitions, or the
            // call syntax taught in a system prompt (for models that do not take definitions).
            Label {
                Layout.topMargin: Units.gapSmall
                text: qsTr("Tool calling")
                font.pixelSize: Units.textSmall
                color: sheet.theme.textOnSurfaceVariant
                Accessible.ignored: true
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Units.gapLarge
                Repeater {
                    model: [
                        { native: true, label: qsTr("Native"), name: "toolCallingNative" },
                        { native: false, label: qsTr("In the prompt"), name: "toolCallingPrompt" },
                    ]
                    RadioButton {
                        id: mode
                        required property var modelData
                        objectName: modelData.name
                        text: modelData.label
                        checked: sheet.draft.nativeTools === modelData.native
                        Accessible.name: qsTr("Tool calling: %1").arg(modelData.label)
                        onClicked: sheet.draft.setNativeTools(modelData.native)
                        Accessible.onPressAction: sheet.draft.setNativeTools(modelData.native)
                        FocusRing { shown: mode.visualFocus }
                    }
                }
            }

            // The provider's thinking option, where it has one.
            RowLayout {
                Layout.fillWidth: true
                visible: sheet.draft.thinkingChoices.length > 0
                spacing: Units.gapMedium
                Label {
                    text: qsTr("Thinking")
                    color: sheet.theme.textOnSurface
                    Accessible.ignored: true
                }
                ComboBox {
                    id: thinkingBox
                    objectName: "thinkingBox"
                    Layout.preferredWidth: 200
                    model: sheet.draft.thinkingChoices
                    currentIndex: sheet.draft.thinkingIndex
                    Accessible.name: qsTr("Thinking")
                    Accessible.description: currentText
                    onActivated: index => sheet.draft.setThinkingIndex(index)
                    FocusRing { shown: thinkingBox.visualFocus }
                }
                SpinBox {
                    id: budgetBox
                    objectName: "thinkingBudgetBox"
                    visible: sheet.draft.thinkingTakesBudget
                    editable: true
                    from: sheet.draft.minThinkingBudget
                    to: sheet.draft.maxThinkingBudget
                    stepSize: 1024
                    value: sheet.draft.thinkingBudget
                    Accessible.name: qsTr("Thinking budget in tokens")
                    onValueModified: sheet.draft.setThinkingBudget(value)
                    FocusRing { shown: budgetBox.visualFocus }
                }
                Label {
                    visible: budgetBox.visible
                    text: qsTr("tokens")
                    color: sheet.theme.textOnSurfaceVariant
                    Accessible.ignored: true
                }
            }
        }

        Label {
            objectName: "addLlmProblem"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            visible: text.length > 0
            text: sheet.draft.problem
            wrapMode: Text.Wrap
            color: sheet.theme.textOnSurfaceVariant
        }
        RaisedButton {
            objectName: "addLlmButton"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            text: sheet.draft.editing ? qsTr("Save") : qsTr("Add LLM")
            enabled: sheet.draft.problem.length === 0
            Accessible.description: sheet.draft.problem
            onClicked: {
                if (sheet.llmSettings.addDraft())
                    sheet.close()
            }
        }
    }
}
