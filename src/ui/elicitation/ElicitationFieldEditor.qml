import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common

// One field of a server's form: its title (marked when required), its description, the editor
// its kind asks for, filled with the schema's default, and what is wrong with the value once the
// user has touched it or tried to accept.
ColumnLayout {
    id: editor

    readonly property Theme theme: Theme.current
    // A map of DialogElicitor.fields.
    required property var field
    // Asked for the value's problem: the elicitor's problemOf.
    required property var check
    // The user pressed Accept: every problem shows, touched or not.
    property bool showProblems: false
    property bool touched: false

    readonly property string kind: field.kind
    readonly property bool hasInitial: field.initial !== undefined
    readonly property bool isText: kind === "text" || kind === "number" || kind === "integer"
    // The value as the elicitor reads it: text, a bool, a value ("" for none), a list of values.
    readonly property var value: {
        switch (kind) {
        case "boolean": return booleanBox.checked
        case "choice": return choiceBox.currentIndex >= 0 ? field.options[choiceBox.currentIndex].value : ""
        case "multi": return multiColumn.chosen
        default: return textField.text
        }
    }
    readonly property string problem: check(field.name, value)
    readonly property bool problemShown: problem.length > 0 && (touched || showProblems)

    spacing: Units.gapSmall

    Label {
        objectName: "fieldTitle"
        Layout.fillWidth: true
        visible: editor.kind !== "boolean"
        text: editor.field.title + (editor.field.required ? " *" : "")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.bold: true
        color: editor.theme.textOnSurface
        Accessible.ignored: true
    }
    Label {
        Layout.fillWidth: true
        visible: text.length > 0
        text: editor.field.description
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: Units.textSmall
        color: editor.theme.textOnSurfaceVariant
    }

    TextField {
        id: textField
        objectName: editor.isText ? "field_" + editor.field.name : ""
        Layout.fillWidth: true
        visible: editor.isText
        text: editor.hasInitial && editor.isText ? editor.field.initial : ""
        placeholderText: editor.field.hint
        inputMethodHints: editor.kind === "text" ? Qt.ImhNone : Qt.ImhFormattedNumbersOnly
        selectByMouse: true
        Accessible.name: editor.field.title
        Accessible.description: editor.field.description
        onTextEdited: editor.touched = true
    }

    CheckBox {
        id: booleanBox
        objectName: editor.kind === "boolean" ? "field_" + editor.field.name : ""
        Layout.fillWidth: true
        visible: editor.kind === "boolean"
        text: editor.field.title + (editor.field.required ? " *" : "")
        checked: editor.hasInitial && editor.kind === "boolean" ? editor.field.initial : false
        Accessible.name: editor.field.title
        Accessible.onPressAction: { booleanBox.toggle(); booleanBox.toggled() }
        onToggled: editor.touched = true
    }

    ComboBox {
        id: choiceBox
        objectName: editor.kind === "choice" ? "field_" + editor.field.name : ""
        Layout.fillWidth: true
        visible: editor.kind === "choice"
        model: editor.kind === "choice" ? editor.field.options : []
        textRole: "title"
        // No choice until the user makes one, unless the schema gives a default.
        currentIndex: {
            if (!editor.hasInitial || editor.kind !== "choice")
                return -1
            for (let i = 0; i < editor.field.options.length; ++i)
                if (editor.field.options[i].value === editor.field.initial)
                    return i
            return -1
        }
        displayText: currentIndex < 0 ? qsTr("Choose…") : currentText
        Accessible.name: editor.field.title
        onActivated: editor.touched = true
    }

    // Several values: one box each.
    ColumnLayout {
        id: multiColumn
        objectName: editor.kind === "multi" ? "field_" + editor.field.name : ""
        Layout.fillWidth: true
        visible: editor.kind === "multi"
        spacing: 0
        Accessible.role: Accessible.Grouping
        Accessible.name: editor.field.title

        property var chosen: editor.kind === "multi" && editor.hasInitial ? editor.field.initial : []

        Repeater {
            model: editor.kind === "multi" ? editor.field.options : []
            CheckBox {
                required property var modelData
                objectName: "option_" + modelData.value
                text: modelData.title
                checked: multiColumn.chosen.indexOf(modelData.value) >= 0
                Accessible.name: modelData.title
                Accessible.onPressAction: { toggle(); toggled() }
                onToggled: {
                    // In the order the server offers them.
                    const wanted = []
                    for (const option of editor.field.options) {
                        const on = option.value === modelData.value ? !multiColumn.chosen.includes(option.value)
                                                                     : multiColumn.chosen.includes(option.value)
                        if (on)
                            wanted.push(option.value)
                    }
                    multiColumn.chosen = wanted
                    editor.touched = true
                }
            }
        }
    }

    Label {
        objectName: "fieldProblem"
        Layout.fillWidth: true
        visible: editor.problemShown
        text: editor.problem
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: Units.textSmall
        color: editor.theme.error
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
}
