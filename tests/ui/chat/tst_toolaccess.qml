import QtQuick
import QtQuick.Controls
import QtTest
import Tessary.Ui.ToolAccess
import Tessary.Ui.Common
import Tessary.Ui.Chat
import Tessary.Ui.Settings
import Tessary.Test

// "Always allow this tool" in the real dialog, then the next turn's call runs without a
// question, the grant shows in the settings' "Tool access" section, and after Revoke the
// dialog asks again.
Item {
    // The theme every item below inherits; changes of scheme apply at once in tests.
    Theme.current: Theme {
        id: appTheme
        animationDuration: 0
    }
    id: root
    width: 900
    height: 900


    Component {
        id: screenComponent
        Item {
            property alias page: page
            property alias dialog: dialog
            property alias section: section
            anchors.fill: parent
            ChatPage {
                id: page
                objectName: "chatPage"
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                height: 600
                session: Rig.session
                linkOpener: Rig.linkOpener
                clipboard: Rig.clipboard
                engines: Rig.engines
            }
            ToolAccessSection {
                id: section
                anchors.top: page.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                toolAccess: Rig.toolAccess
                expanded: true
            }
            ToolAccessDialog {
                id: dialog
                approver: Rig.approver
            }
        }
    }

    SignalSpy {
        id: questions
        signalName: "currentChanged"
    }

    TestCase {
        name: "ToolAccessWindow"
        when: windowShown

        property var screen: null

        function init() {
            Rig.askIn(root.Window.window);
            Rig.reset();
            screen = createTemporaryObject(screenComponent, root);
            verify(screen);
            questions.target = Rig.approver;
        }

        function find(name, under) {
            const item = findChild(under, name);
            verify(item, "no item named " + name);
            return item;
        }

        function grantRows() {
            const rows = [];
            const visit = node => {
                for (let i = 0; i < node.children.length; ++i) {
                    const child = node.children[i];
                    if (child.objectName === "toolAccessRow")
                        rows.push(child);
                    visit(child);
                }
            };
            visit(screen.section);
            return rows;
        }

        // Sends `text` and waits for the turn to end; answers the dialog with `button` when
        // one is given (and asserts that no dialog opens otherwise).
        function turn(text, button) {
            const requestsBefore = Rig.turnRequests();
            questions.clear();
            Rig.queueReply(["<function name=\"get-sum\">{\"a\": 20, \"b\": 22}</function>"]);
            Rig.queueReply(["It is 42."]);
            const input = find("messageInput", screen.page);
            tryVerify(() => input.visible);
            input.forceActiveFocus();
            for (const c of text)
                keyClick(c === " " ? Qt.Key_Space : c);
            keyClick(Qt.Key_Return, Qt.ControlModifier);
            if (button) {
                tryVerify(() => screen.dialog.opened, 20000, "the tool access request");
                wait(Qt.styleHints.mouseDoubleClickInterval + 50); // not the second click of a double click
                mouseClick(find(button, screen.dialog.contentItem));
            }
            tryVerify(() => Rig.turnRequests() === requestsBefore + 2, 20000, "the call ran and the model answered");
            tryVerify(() => find("sendButton", screen.page).visible, 20000);
            // A question is shown, then answered: two changes of the approver.
            compare(questions.count, button ? 2 : 0, "questions put to the user");
        }

        function test_alwaysAllowThenRevoke() {
            tryVerify(() => Rig.toolsReady, 60000, "server-everything started");
            Rig.useModel();
            verify(find("toolAccessEmpty", screen.section).visible);

            turn("add them", "allowAlways");
            tryVerify(() => grantRows().length === 1);
            const row = grantRows()[0];
            compare(find("entryTitle", row).text, "get-sum on my \"everything\"");
            verify(find("entryScope", row).text.startsWith("always · Granted "));
            const revoke = find("revokeButton", row);
            compare(revoke.Accessible.name, "Revoke");
            compare(revoke.Accessible.description, "Revoke: always allow get-sum on my \"everything\"");

            // The next turn's call runs without a question, and the conversation says why.
            turn("add again");
            verify(Rig.storedMessages().includes("system:Allowed by your rule: always allow get-sum on my \"everything\""),
                   Rig.storedMessages().join("\n"));

            compare(grantRows().length, 1);
            wait(Qt.styleHints.mouseDoubleClickInterval + 50);
            mouseClick(find("revokeButton", grantRows()[0]));
            tryVerify(() => grantRows().length === 0);
            turn("and once more", "allow");
            compare(grantRows().length, 0, "allowing once grants nothing");
        }
    }
}
