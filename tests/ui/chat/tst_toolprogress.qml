import QtQuick
import QtQuick.Controls
import QtTest
import Tessary.Ui.ToolAccess
import Tessary.Ui.Common
import Tessary.Ui.Chat
import Tessary.Test

// The running call's card shows how far the reference server's long-running tool has come: a
// bar that fills as its steps are reported, and the count; it goes when the call ends or is
// stopped.
Item {
    Theme.current: Theme {
        animationDuration: 0
    }
    id: root
    width: 900
    height: 700

    Component {
        id: screenComponent
        Item {
            property alias page: page
            property alias dialog: dialog
            anchors.fill: parent
            ChatPage {
                id: page
                anchors.fill: parent
                session: Rig.session
                linkOpener: Rig.linkOpener
                clipboard: Rig.clipboard
                engines: Rig.engines
            }
            ToolAccessDialog {
                id: dialog
                approver: Rig.approver
            }
        }
    }

    TestCase {
        name: "ToolProgress"
        when: windowShown

        property var screen: null

        function init() {
            Rig.askIn(root.Window.window)
            Rig.reset()
            screen = createTemporaryObject(screenComponent, root)
            verify(screen)
        }

        function find(name, under) {
            const item = findChild(under, name)
            verify(item, "no item named " + name)
            return item
        }

        // Sends a message whose reply calls the long-running tool, and allows the call.
        function startLongCall(steps) {
            tryVerify(() => Rig.toolsReady, 60000, "server-everything started")
            Rig.useModel()
            Rig.queueReply(["<function name=\"trigger-long-running-operation\">{\"duration\": " + (steps * 0.4)
                            + ", \"steps\": " + steps + "}</function>"])
            Rig.queueReply(["Done."])
            const input = find("messageInput", screen.page)
            tryVerify(() => input.visible)
            input.forceActiveFocus()
            keyClick(Qt.Key_G)
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            tryVerify(() => screen.dialog.opened, 20000, "the tool access request")
            wait(Qt.styleHints.mouseDoubleClickInterval + 50)
            mouseClick(find("allow", screen.dialog.contentItem))
        }

        // The call's card; made anew whenever the reply's calls change.
        function card() {
            return findChild(screen.page, "toolCallCard")
        }

        function test_barFillsThenGoes() {
            startLongCall(5)
            // Each step is drawn as it comes: the bar is determinate once a total is known.
            const seen = []
            const messages = []
            tryVerify(() => {
                const shown = card()
                if (shown && shown.running && shown.fraction > 0 && seen.indexOf(shown.fraction) < 0) {
                    seen.push(shown.fraction)
                    messages.push(find("toolCallProgressMessage", shown).text)
                    const bar = find("toolCallProgress", shown)
                    verify(bar.visible)
                    verify(!bar.indeterminate)
                    compare(bar.value, shown.fraction)
                    compare(bar.Accessible.name, "Progress")
                    compare(find("toolCallAllowed", shown).text, "Running…")
                }
                return seen.length >= 2
            }, 20000, "two steps of progress")
            verify(seen[1] > seen[0], seen.join(" "))
            verify(/^\d of 5$/.test(messages[0]), messages.join(", "))

            tryVerify(() => find("sendButton", screen.page).visible, 20000, "the turn ended")
            const done = card()
            verify(!done.running)
            verify(!find("toolCallProgress", done).visible)
            verify(done.result.indexOf("Long running operation completed") >= 0, done.result)
        }

        function test_stopTakesTheBarAway() {
            startLongCall(40)
            tryVerify(() => card() && card().running && card().fraction > 0, 20000, "a step of progress")
            mouseClick(find("stopButton", screen.page))
            tryVerify(() => card() && !card().running, 5000)
            verify(!find("toolCallProgress", card()).visible)
        }
    }
}
