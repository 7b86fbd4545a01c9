import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Assets
import Tessary.Ui.Common

// A section of the settings: a header button named after its title that expands or collapses
// the content, which exists only while expanded.
ColumnLayout {
    id: section

    readonly property Theme theme: Theme.current
    required property string title
    property string glyph: ""
    property bool expanded: false
    property Component content

    spacing: 0
    Layout.fillWidth: true

    ItemDelegate {
        id: header
        objectName: "sectionHeader"
        Layout.fillWidth: true
        text: section.title
        Accessible.role: Accessible.Button
        Accessible.name: section.title
        Accessible.description: section.expanded ? "expanded" : "collapsed"
        onClicked: section.expanded = !section.expanded

        contentItem: RowLayout {
            spacing: Units.gapLarge
            Text {
                visible: section.glyph.length > 0
                text: section.glyph
                font.family: section.theme.iconFamily
                font.pixelSize: Units.textHeadline
                color: section.theme.primary
            }
            Label {
                Layout.fillWidth: true
                text: section.title
                font.bold: true
                color: section.theme.textOnSurface
            }
            Text {
                text: section.expanded ? Icons.chevronUp : Icons.chevronDown
                font.family: section.theme.iconFamily
                font.pixelSize: Units.textTitle
                color: section.theme.textOnSurfaceVariant
            }
        }
    }

    Loader {
        Layout.fillWidth: true
        active: section.expanded
        visible: active
        sourceComponent: section.content
    }
}
