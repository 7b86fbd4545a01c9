import QtQuick
import Tessary.Ui.Common
import QtQuick.Controls

// Short notices floating above the content at the bottom of the window, one after another,
// each for `duration` ms. An error notice takes the error colour.
Popup {
    id: bar

    readonly property Theme theme: Theme.current
    property int duration: 4000
    // The notice on screen, for tests and screen readers.
    readonly property string text: current ? current.text : ""
    readonly property bool isError: current ? current.isError : false

    property var current: null
    property var queue: []

    function show(text, isError) {
        queue = queue.concat([{ text: text, isError: !!isError }]);
        if (!current)
            next();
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
        timer.restart();
    }

    Timer {
        id: timer
        interval: bar.duration
        onTriggered: bar.next()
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
    contentItem: Label {
        text: bar.text
        wrapMode: Text.Wrap
        color: bar.isError ? bar.theme.textOnError : (bar.theme.dark ? "#322F35" : "#F5EFF7")
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
}
