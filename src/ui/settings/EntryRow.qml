import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Assets
import Tessary.Ui.Common

// One environment variable or header of a sheet: its name, its value (or dots) and a button
// that removes it.
RowLayout {
    id: row

    readonly property Theme theme: Theme.current
    required property string title
    required property string subtitle
    required property string removeName

    signal removeRequested()

    Layout.fillWidth: true
    Layout.leftMargin: Units.gapSection + Units.gap
    Layout.rightMargin: Units.gapLarge
    spacing: Units.gapLarge

    ColumnLayout {
        Layout.fillWidth: true
        spacing: Units.gapTiny
        Label {
            objectName: "entryTitle"
            Layout.fillWidth: true
            text: row.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: row.theme.textOnSurface
        }
        Label {
            objectName: "entrySubtitle"
            Layout.fillWidth: true
            text: row.subtitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: Units.textSmall
            color: row.theme.textOnSurfaceVariant
        }
    }
    IconButton {
        objectName: "removeButton"
        glyph: Icons.trash2
        name: row.removeName
        onClicked: row.removeRequested()
    }
}
