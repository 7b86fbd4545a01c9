import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Assets
import Tessary.Ui.Common

// A section of the settings: a header button named after its title that expands or collapses
// the content, which exists only while expanded. The header takes the keyboard's focus and
// tells screen readers that it expands and whether it is expanded.
ColumnLayout {
    id: section

    readonly property Theme theme: Theme.current
    required property string title
    property string glyph: ""
    property bool expanded: false
    property Component content

    function toggle() {
        section.expanded = !section.expanded
    }

    spacing: 0
    Layout.fillWidth: true

    ItemDelegate {
        id: header
        objectName: "sectionHeader"
        Layout.fillWidth: true
        text: section.title
        focusPolicy: Qt.StrongFocus
        Accessible.name: section.title
        Keys.onReturnPressed: section.toggle()
        Keys.onEnterPressed: section.toggle()
        onClicked: section.toggle()

        // A button that expands, and whether it is expanded, for screen readers.
        AccessibleExpansion {
            target: header
            name: section.title
            expanded: section.expanded
            onPressed: section.toggle()
        }

        FocusRing {
            shown: header.visualFocus
        }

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
