import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.Assets

// One attached file: an image's thumbnail or a text file's icon, and its name; with a button
// that takes it off while it waits for the next message.
Rectangle {
    id: chip

    readonly property Theme theme: Theme.current
    required property string name
    required property bool image
    required property string source
    property bool removable: false
    property int thumbnailHeight: 32

    signal removeRequested()

    implicitWidth: content.implicitWidth + 2 * Units.gap
    implicitHeight: content.implicitHeight + 2 * Units.gapSmall
    radius: Units.radiusSmall
    color: theme.surface
    border.width: 1
    border.color: theme.outlineVariant
    Accessible.role: Accessible.StaticText
    Accessible.name: (chip.image ? qsTr("Image %1") : qsTr("File %1")).arg(chip.name)

    RowLayout {
        id: content
        x: Units.gap
        y: Units.gapSmall
        spacing: Units.gap
        Image {
            id: thumbnail
            objectName: "attachmentThumbnail"
            visible: chip.image
            source: chip.image ? chip.source : ""
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            sourceSize.height: chip.thumbnailHeight * 2
            Layout.preferredHeight: chip.thumbnailHeight
            Layout.preferredWidth: implicitHeight > 0
                ? Math.min(chip.thumbnailHeight * 3, chip.thumbnailHeight * implicitWidth / implicitHeight)
                : chip.thumbnailHeight
            Accessible.ignored: true
        }
        Text {
            visible: !chip.image
            text: Icons.fileText
            font.family: chip.theme.iconFamily
            font.pixelSize: Units.iconSmall
            color: chip.theme.textOnSurfaceVariant
            Accessible.ignored: true
        }
        Label {
            Layout.maximumWidth: 200
            text: chip.name
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            font.family: chip.theme.textFamily
            font.pixelSize: Units.textSmall
            color: chip.theme.textOnSurface
        }
        ToolButton {
            id: remove
            objectName: "removeAttachment"
            visible: chip.removable
            implicitWidth: 28
            implicitHeight: 28
            padding: 0
            focusPolicy: Qt.TabFocus
            Accessible.name: qsTr("Remove %1").arg(chip.name)
            Accessible.onPressAction: if (remove.enabled) remove.clicked()
            contentItem: Text {
                text: Icons.x
                font.family: chip.theme.iconFamily
                font.pixelSize: 14
                color: chip.theme.textOnSurfaceVariant
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            FocusRing { shown: remove.visualFocus }
            onClicked: chip.removeRequested()
        }
    }
}
