import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Assets
import Tessary.Ui.Common
import Tessary.Ui.ToolAccess

// The "Tool access" section: every server rule and every grant the user gave, each with what it
// allows and since when, and a Revoke button; "Revoke all" takes everything back. A row made for
// a server that has since been replaced says that it no longer applies.
CollapsibleSection {
    id: section

    required property ToolAccessSettings toolAccess

    title: qsTr("Tool access")
    glyph: Icons.shieldCheck

    content: ColumnLayout {
        spacing: 0

        Label {
            objectName: "toolAccessEmpty"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapHuge
            Layout.rightMargin: Units.gapHuge
            Layout.bottomMargin: Units.gap
            visible: section.toolAccess.count === 0
            text: qsTr("Nothing allowed ahead of time: every tool call is asked.")
            wrapMode: Text.Wrap
            color: section.theme.textOnSurfaceVariant
        }

        Repeater {
            model: section.toolAccess
            ItemDelegate {
                id: row
                required property int index
                required property string entryTitle
                required property string entryScope
                required property string entryGranted
                required property string revokeDescription
                required property bool isRule
                required property bool outdated

                objectName: "toolAccessRow"
                Layout.fillWidth: true
                Layout.leftMargin: Units.gap
                Accessible.name: (outdated ? qsTr("%1, %2, no longer applies") : qsTr("%1, %2")).arg(entryTitle).arg(entryScope)
                // The row itself does nothing; its Revoke button does.
                focusPolicy: Qt.NoFocus

                contentItem: RowLayout {
                    spacing: Units.gapLarge
                    Text {
                        text: row.isRule ? Icons.server : Icons.wrench
                        font.family: section.theme.iconFamily
                        font.pixelSize: Units.textHeadline
                        color: row.outdated ? section.theme.outline : section.theme.textOnSurfaceVariant
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Units.gapTiny
                        Label {
                            objectName: "entryTitle"
                            Layout.fillWidth: true
                            text: row.entryTitle
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: section.theme.textOnSurface
                        }
                        Label {
                            objectName: "entryScope"
                            Layout.fillWidth: true
                            text: row.entryScope + " \u00b7 " + row.entryGranted
                                  + (row.outdated ? " \u00b7 " + qsTr("no longer applies: the server was replaced or removed") : "")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: Units.textSmall
                            color: row.outdated ? section.theme.error : section.theme.textOnSurfaceVariant
                        }
                    }
                    Button {
                        id: revoke
                        objectName: "revokeButton"
                        text: qsTr("Revoke")
                        Accessible.name: qsTr("Revoke")
                        Accessible.description: row.revokeDescription
                        Accessible.onPressAction: section.toolAccess.revoke(row.index)
                        flat: true
                        font.capitalization: Font.MixedCase
                        onClicked: section.toolAccess.revoke(row.index)
                        FocusRing {
                            shown: revoke.visualFocus
                        }
                    }
                }
            }
        }

        Button {
            id: revokeAll
            objectName: "revokeAllButton"
            Layout.alignment: Qt.AlignRight
            Layout.rightMargin: Units.gapLarge
            Layout.bottomMargin: Units.gap
            visible: section.toolAccess.count > 0
            text: qsTr("Revoke all")
            Accessible.name: qsTr("Revoke all")
            Accessible.description: qsTr("Revoke every grant and rule: every tool call is asked again")
            font.capitalization: Font.MixedCase
            onClicked: section.toolAccess.revokeAll()
            Accessible.onPressAction: section.toolAccess.revokeAll()
            FocusRing {
                shown: revokeAll.visualFocus
            }
        }
    }
}
