import QtQuick
import Tessary.Ui.Common
import QtQuick.Controls
import QtQuick.Layouts

// Short notices floating above the content at the bottom of the window, one after another,
// each for `duration` ms. An error notice takes the error colour. A notice may carry an action
// (such as "Undo"): a button on it, and Ctrl+Z from the keyboard while it shows.
Popup {
    id: bar

    readonly property Theme theme: Theme.current
    property int duration: 4000
    // The notice on screen, for tests and screen readers.
    readonly property string text: current ? current.text : ""
    readonly property bool isError: current ? current.isError : false
    readonly property string actionText: current ? current.actionText : ""

    property var current: null
    property var queue: []

    function show(text, isError, actionText, action) {
        queue = queue.concat([{ text: text, isError: !!isError, actionText: actionText || "", action: action || null }]);
        if (!current)
            next();
    }

    // Runs the action of the notice on screen, once, and takes the notice away.
    function act() {
        const action = current ? current.action : null
        if (!action)
            return
        current.action = null
        next()
        action()
    }

    // Drops what is showing and everything queued (the screen that asked has gone).
    function clear() {
        queue = [];
        timer.stop();
        current = null;
        close();
    }

    function next() {
        if (queue.length === 0) {
            current = null;
            close();
            return;
        }
        current = queue[0];
        queue = queue.slice(1);
        open();
        // A notice with an action stays long enough to reach it.
        timer.interval = current.action ? Math.max(bar.duration, 8000) : bar.duration
        timer.restart();
    }

    Timer {
        id: timer
        interval: bar.duration
        onTriggered: bar.next()
    }

    Shortcut {
        sequences: [StandardKey.Undo]
        enabled: bar.actionText.length > 0
        onActivated: bar.act()
    }

    parent: Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - 24 : 0
    width: parent ? Math.min(parent.width - 32, 560) : 320
    closePolicy: Popup.NoAutoClose
    modal: false
    focus: false
    padding: 14

    background: Rectangle {
        radius: Units.radius
        color: bar.isError ? bar.theme.error : (bar.theme.dark ? "#E6E0E9" : "#322F35")
    }
    contentItem: RowLayout {
        spacing: Units.gap
        Label {
            Layout.fillWidth: true
            text: bar.text
            wrapMode: Text.Wrap
            color: bar.isError ? bar.theme.textOnError : (bar.theme.dark ? "#322F35" : "#F5EFF7")
            Accessible.role: Accessible.AlertMessage
            Accessible.name: bar.actionText.length > 0 ? qsTr("%1 (%2: Ctrl+Z)").arg(bar.text).arg(bar.actionText) : bar.text
        }
        Button {
            id: actionButton
            objectName: "snackBarAction"
            visible: bar.actionText.length > 0
            flat: true
            text: bar.actionText
            font.bold: true
            font.capitalization: Font.MixedCase
            Accessible.name: bar.actionText
            Accessible.onPressAction: bar.act()
            onClicked: bar.act()
            contentItem: Text {
                text: actionButton.text
                font: actionButton.font
                // On the error colour the accent would fade into it: the error's own text colour.
                color: bar.isError ? bar.theme.textOnError : bar.theme.dark ? "#B80042" : "#FF6B8F"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
