import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common

// One row of a list in the settings: an optional leading text or glyph, a title, a subtitle and
// an optional trailing glyph. It takes the keyboard's focus (Tab, then Space or Enter), shows a
// ring while it has it, and is named for screen readers by its title and subtitle.
ItemDelegate {
    id: row

    readonly property Theme theme: Theme.current
    property string title
    property string subtitle
    property string leading: ""
    property string leadingGlyph: ""
    property string trailingGlyph: ""
    property color trailingColor: theme.textOnSurfaceVariant

    Layout.fillWidth: true
    text: title
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: subtitle.length > 0 ? title + ", " + subtitle : title
    // Qt 6.4's delegates list no Press action for screen readers; this gives them one.
    Accessible.onPressAction: if (row.enabled) row.clicked()
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()

    FocusRing {
        shown: row.visualFocus
    }

    contentItem: RowLayout {
        spacing: Units.gapLarge
        Label {
            visible: row.leading.length > 0
            text: row.leading
            font.bold: true
            color: row.theme.primary
        }
        Text {
            visible: row.leadingGlyph.length > 0
            text: row.leadingGlyph
            font.family: row.theme.iconFamily
            font.pixelSize: Units.textHeadline
            color: row.theme.textOnSurfaceVariant
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Units.gapTiny
            Label {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: row.theme.textOnSurface
            }
            Label {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Units.textSmall
                color: row.theme.textOnSurfaceVariant
            }
        }
        Text {
            visible: row.trailingGlyph.length > 0
            text: row.trailingGlyph
            font.family: row.theme.iconFamily
            font.pixelSize: Units.textHeadline
            color: row.trailingColor
        }
    }
}
