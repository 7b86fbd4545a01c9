import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common

// One row of a list in the settings: an optional leading text or glyph, a title, a subtitle and
// an optional trailing glyph. Named for screen readers by its title.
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
    Accessible.name: subtitle.length > 0 ? title + ", " + subtitle : title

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
                elide: Text.ElideRight
                color: row.theme.textOnSurface
            }
            Label {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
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
