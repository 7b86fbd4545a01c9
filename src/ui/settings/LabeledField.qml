import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common

// A text field of a sheet with its label always shown above it (Qt 6.4's fields have no
// floating label) and an optional hint inside it while empty. Named by its label for screen
// readers, the hint as its description.
TextField {
    id: field

    readonly property Theme theme: Theme.current
    required property string label
    property string hint: ""

    Layout.fillWidth: true
    Layout.leftMargin: Units.gapHuge
    Layout.rightMargin: Units.gapHuge
    Layout.topMargin: fieldLabel.implicitHeight + 2
    placeholderText: hint.length > 0 ? hint : label
    selectByMouse: true
    Accessible.name: label
    Accessible.description: hint

    Label {
        id: fieldLabel
        anchors.bottom: parent.top
        x: field.leftPadding
        width: field.width - field.leftPadding
        text: field.label
        elide: Text.ElideRight
        font.pixelSize: Units.textSmall
        color: field.activeFocus ? field.theme.primary : field.theme.textOnSurfaceVariant
        Accessible.ignored: true
    }
}
