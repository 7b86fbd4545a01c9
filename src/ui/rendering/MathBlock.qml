import QtQuick
import Tessary.Ui.Rendering

// A display formula, centred; its TeX source (in the error colour when it is not valid TeX)
// until the image is ready or when it cannot be.
Item {
    id: block
    objectName: "mathBlock"

    required property BlockContext context
    required property string source
    required property string image
    required property int indent

    readonly property real ratio: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
    readonly property bool ready: picture.status === Image.Ready
    readonly property bool failed: picture.status === Image.Error
    readonly property real naturalWidth: x + (ready ? picture.width : fallback.implicitWidth)

    x: indent * 40
    implicitHeight: picture.status === Image.Ready ? picture.height : fallback.implicitHeight

    Accessible.role: Accessible.Graphic
    Accessible.name: source

    Flickable {
        anchors.fill: parent
        contentWidth: Math.max(width, picture.status === Image.Ready ? picture.width : 0)
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        interactive: contentWidth > width

        Image {
            id: picture
            x: Math.max(0, (parent.width - width) / 2)
            width: implicitWidth / block.ratio
            height: implicitHeight / block.ratio
            asynchronous: true
            cache: true
            source: block.image
        }
    }

    TextEdit {
        id: fallback
        objectName: "formulaSource"
        visible: picture.status !== Image.Ready
        width: parent.width
        text: "$$" + block.source + "$$"
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        horizontalAlignment: TextEdit.AlignHCenter
        font.family: block.context.theme.codeFamily
        font.pixelSize: block.context.font.pixelSize
        color: block.failed ? block.context.theme.error : block.context.textColor
    }
}
