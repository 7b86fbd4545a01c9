import QtQuick
import QtQuick.Controls

// What the start-up had to set aside (a damaged data file, a moved store), told once.
Dialog {
    id: notice

    required property string message

    objectName: "startupNotice"
    title: "Saved data"
    modal: true
    anchors.centerIn: parent
    width: Math.min(parent.width - 48, 520)
    standardButtons: Dialog.Ok

    Label {
        width: notice.availableWidth
        wrapMode: Text.Wrap
        text: notice.message
    }
    Component.onCompleted: open()
}
