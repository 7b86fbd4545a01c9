import QtQuick
import QtQuick.Controls
import QtTest
import Tessary.Ui.ToolAccess
import Tessary.Ui.Common
import Tessary.Ui.Chat
import Tessary.Test

// The chat screen in a real window over the real chat engine: a loopback model provider and
// the real "everything" MCP server over stdio.
Item {
    // The theme every item below inherits; changes of scheme apply at once in tests.
    Theme.current: Theme {
        id: appTheme
        animationDuration: 0
    }
    id: root
    width: 900
    height: 700


    Component {
        id: pageComponent
        // The chat page at the bottom of a stack, and the tool access dialog over it, as the
        // frame holds them.
        Item {
            property alias stack: stack
            property alias dialog: dialog
            anchors.fill: parent
            StackView {
                id: stack
                anchors.fill: parent
                initialItem: ChatPage {
                    objectName: "chatPage"
                    session: Rig.session
                    linkOpener: Rig.linkOpener
                    clipboard: Rig.clipboard
                    engines: Rig.engines
                }
            }
            ToolAccessDialog {
                id: dialog
                approver: Rig.approver
            }
        }
    }

    Component {
        id: otherPage
        Item {}
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }

    TestCase {
        id: test
        name: "ChatScreen"
        when: windowShown

        property var page: null
        property var dialog: null

        function init() {
            Rig.askIn(root.Window.window);
            Rig.reset();
            const screen = createTemporaryObject(pageComponent, root);
            verify(screen);
            page = screen.stack;
            dialog = screen.dialog;
        }

        function inDialog(name) {
            return find(name, dialog.contentItem);
        }

        function find(name, under) {
            const item = findChild(under || page, name);
            verify(item, "no item named " + name);
            return item;
        }

        function typeText(text) {
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i] === " " ? Qt.Key_Space : text[i]);
        }

        // Bubbles from the newest (row 0) up, as "role:shown text".
        function bubbles() {
            const list = find("messageList");
            const result = [];
            for (let row = 0; row < list.count; ++row) {
                const item = list.itemAtIndex(row);
                result.push(item ? item.roleName + ":" + item.shownText : "?");
            }
            return result;
        }

        // A view applies model changes and a layout its children's sizes when the window is next
        // polished; until then it still shows the old rows at their old places.
        // Whether the newest message ends inside the list's viewport: the list's own flag for
        // its end is not enough, as it is worked out after the list's height changed.
        function newestInView(list) {
            const newest = list.itemAtIndex(0);
            if (!list.atYEnd || !newest)
                return false;
            const bottom = newest.mapToItem(list, 0, newest.height).y;
            return bottom >= 0 && bottom <= list.height + 0.5;
        }

        // Waits for the window to draw `count` frames: the list lays itself out in one, and the
        // scroll follower answers that layout in the next.
        function frames(count) {
            for (let i = 0; i < count; ++i) {
                root.Window.window.update();
                verify(waitForRendering(root, 10000), "the window draws a frame");
            }
        }

        // Stores a message, waits until the store has it, then until the list has shown it.
        function storeAndSettle(role, text, id) {
            Rig.storeMessage(role, text, id);
            tryVerify(() => Rig.storedMessages().includes(role + ":" + text), 5000);
            frames(3);
        }

        function settle(item) {
            tryVerify(() => !isPolishScheduled(item), 2000, "the layout settles");
        }

        // The text of every prose block drawn in `item`, in order.
        function proseTexts(item) {
            let found = [];
            const kids = item.children;
            for (let i = 0; i < kids.length; ++i) {
                if (kids[i].objectName === "proseBlock")
                    found.push(kids[i].getText(0, kids[i].length));
                found = found.concat(proseTexts(kids[i]));
            }
            return found;
        }

        function sendButton() { return find("sendButton"); }
        function stopButton() { return find("stopButton"); }

        function confirmDelete() {
            const dialog = find("deleteConversationDialog", find("conversationDrawer"));
            tryVerify(() => dialog.opened);
            mouseClick(find("confirmDelete", dialog.contentItem));
            tryVerify(() => !dialog.visible);
        }

        function conversationRow(index) {
            const list = findChild(page, "conversationList");
            return list ? list.itemAtIndex(index) : null;
        }

        function test_withoutModelOnlyTheHint() {
            const hint = find("configurationHint");
            verify(hint.visible);
            compare(hint.text, "Please complete the configuration.");
            verify(!find("messageInput").visible);
            verify(!find("messageInput").activeFocus, "the hidden field holds no focus");
            Rig.useModel();
            tryVerify(() => find("messageInput").visible);
            verify(!hint.visible);
            tryVerify(() => find("messageInput").activeFocus, 2000, "the input takes the focus");
        }

        // The whole path: type, Ctrl+Enter, title in the drawer, the tool request with its
        // arguments, allow, the answer and the chips, and a chip sent.
        function test_conversationWithAToolCall() {
            tryVerify(() => Rig.toolsReady, 60000, "server-everything started");
            Rig.useModel();
            tryVerify(() => find("messageInput").activeFocus);
            verify(find("toolsButton").visible);
            Rig.queueReply(["Let me check. ", "<function name=\"echo\">{\"message\": \"hi\"}</function>"]);
            Rig.queueReply(["The tool ", "said hi."]);

            typeText("  please echo ");
            compare(find("messageInput").text, "  please echo ");
            keyClick(Qt.Key_Return, Qt.ControlModifier);
            compare(find("messageInput").text, "");
            verify(find("messageInput").activeFocus, "focus stays in the input after sending");

            tryVerify(() => dialog.opened, 20000, "the tool access request");
            compare(inDialog("prompt").text, "A tool from \"my \"everything\"\" wants to perform an action:");
            compare(inDialog("toolName").text, "echo");
            // The arguments as they will be sent, indented.
            const shown = inDialog("arguments").text;
            compare(JSON.parse(shown), { message: "hi" });
            verify(shown.includes("\n"), shown);
            verify(stopButton().visible);
            verify(!sendButton().visible);

            find("openConversations").clicked();
            const drawer = find("conversationDrawer");
            tryVerify(() => drawer.opened);
            tryVerify(() => conversationRow(0) && conversationRow(0).shownTitle === "A title");
            drawer.close();
            tryVerify(() => !drawer.visible);

            mouseClick(inDialog("allow"));
            tryVerify(() => !dialog.visible);
            tryVerify(() => sendButton().visible, 20000);
            compare(Rig.lastUserText(), "please echo");
            const expected = ["assistant:The tool said hi.",
                              "assistant:Let me check. <function name=\"echo\">{\"message\": \"hi\"}</function>",
                              "user:please echo"].join("/");
            tryVerify(() => bubbles().join("/") === expected, 2000, bubbles().join("/"));
            // The call is drawn as a card, not as its markup: tool, server, how it was allowed,
            // arguments, and the result once asked for.
            const callRow = find("messageList").itemAtIndex(1);
            tryVerify(() => proseTexts(callRow).length > 0);
            compare(proseTexts(callRow).join("\n"), "Let me check.");
            compare(find("toolCallName", callRow).text, "echo  ·  my \"everything\"");
            compare(find("toolCallAllowed", callRow).text, "Allowed by you, this once");
            compare(find("toolCallArguments", callRow).text, "{\"message\": \"hi\"}");
            const result = find("toolCallResult", callRow);
            verify(!result.visible);
            mouseClick(find("toolCallResultToggle", callRow));
            tryVerify(() => result.visible);
            verify(result.text.includes("Echo: hi"), result.text);
            compare(callRow.Accessible.name, "Let me check.\nTool call: echo");
            compare(find("modelName").text, "gpt-test");
            const chips = find("suggestions");
            tryCompare(chips, "count", 2);
            verify(chips.visible);
            settle(chips.parent);
            settle(chips);
            // The row of chips takes room from the list, which stays at the newest message.
            settle(find("messageList"));
            tryVerify(() => newestInView(find("messageList")), 2000, "the newest message in full view");

            // The chip is sent exactly like typed text: suggestions cleared first.
            Rig.queueReply(["More."]);
            const chip = chips.itemAtIndex(0);
            compare(chip.text, "Tell me more");
            mouseClick(chip);
            tryCompare(chips, "count", 0);
            tryVerify(() => bubbles()[0] === "assistant:More.", 20000);
            compare(bubbles()[1], "user:Tell me more");
            const log = Rig.storeLog();
            const cleared = log.lastIndexOf("suggestions:");
            const sent = log.indexOf("inserted:user:Tell me more");
            verify(cleared >= 0 && sent > cleared, log.join(" / "));
            tryVerify(() => sendButton().visible, 20000);
        }

        function test_denyLeavesTheNotice() {
            tryVerify(() => Rig.toolsReady, 60000);
            Rig.useModel();
            Rig.queueReply(["<function name=\"echo\">{\"message\": \"no\"}</function>"]);
            tryVerify(() => find("messageInput").visible);
            typeText("echo no");
            mouseClick(sendButton());
            tryVerify(() => dialog.opened, 20000);
            mouseClick(inDialog("deny"));
            tryVerify(() => bubbles()[0] === "system:Tool call is denied or ignored!", 20000);
            // A notice, not a bubble.
            const noticeRow = find("messageList").itemAtIndex(0);
            verify(noticeRow.isNotice);
            verify(find("notice", noticeRow).visible);
            verify(!find("bubble", noticeRow).visible);
            compare(noticeRow.Accessible.description, "notice");
            tryVerify(() => sendButton().visible, 20000);
            compare(Rig.turnRequests(), 1);
        }

        function test_stopWhileStreaming() {
            Rig.useModel();
            Rig.addConversation("c1", "Streaming");
            const pieces = [];
            for (let i = 0; i < 200; ++i)
                pieces.push("word" + i + " ");
            Rig.queueReply(pieces, 30);
            tryVerify(() => find("messageInput").visible);
            typeText("talk");
            keyClick(Qt.Key_Enter, Qt.ControlModifier);
            tryVerify(() => stopButton().visible);
            compare(stopButton().Accessible.name, "Stop");
            tryVerify(() => bubbles().length === 2 && bubbles()[0].startsWith("assistant:word0"), 20000);
            mouseClick(stopButton());
            tryVerify(() => sendButton().visible, 20000);
            verify(!stopButton().visible);
            const stopped = bubbles()[0];
            wait(300);
            compare(bubbles()[0], stopped, "nothing more of a stopped turn arrives");
            verify(!stopped.includes("word199"));
        }

        function test_providerErrorIsShownAsError() {
            Rig.useModel();
            Rig.addConversation("c1", "Failing");
            Rig.queueTranscript("error-401");
            tryVerify(() => find("messageInput").visible);
            typeText("hello");
            keyClick(Qt.Key_Return, Qt.ControlModifier);
            const list = find("messageList");
            tryCompare(list, "count", 2, 20000);
            settle(list);
            const errorRow = list.itemAtIndex(0);
            compare(errorRow.roleName, "error");
            verify(errorRow.shownText.startsWith("HTTP 401"), errorRow.shownText);
            verify(errorRow.shownText.includes("Incorrect API key"), errorRow.shownText);
            compare(find("bubble", errorRow).color, appTheme.errorContainer);
            compare(find("bubble", list.itemAtIndex(1)).color, appTheme.surfaceVariant);
            // Its text can be selected and copied.
            const text = find("messageText", errorRow);
            verify(text.selectByMouse);
            text.selectAll();
            compare(text.selectedText, errorRow.shownText);
        }

        function test_blankTextSendsNothing() {
            Rig.useModel();
            tryVerify(() => find("messageInput").visible);
            verify(!sendButton().enabled);
            typeText("   ");
            verify(sendButton().enabled, "spaces enable the button");
            mouseClick(sendButton());
            keyClick(Qt.Key_Return, Qt.ControlModifier);
            wait(100);
            compare(find("messageInput").text, "   ");
            compare(Rig.turnRequests(), 0);
            compare(Rig.storeLog(), []);
        }

        function test_enterInsertsALineBreak() {
            Rig.useModel();
            tryVerify(() => find("messageInput").activeFocus);
            typeText("a");
            keyClick(Qt.Key_Return);
            typeText("b");
            compare(find("messageInput").text, "a\nb");
            compare(Rig.turnRequests(), 0);
        }

        function test_bubbles() {
            Rig.useModel();
            Rig.addConversation("c1", "Shown");
            Rig.storeMessage("user", "from me");
            Rig.storeMessage("assistant", null);
            const list = find("messageList");
            tryCompare(list, "count", 2);
            tryVerify(() => bubbles().join("/") === "assistant:New Message/user:from me", 2000, bubbles().join("/"));
            const reply = list.itemAtIndex(0);
            const mine = list.itemAtIndex(1);
            compare(reply.Accessible.name, "New Message");
            compare(reply.Accessible.description, "assistant");
            // Screen readers get the rendered text, formulas as their TeX; no Markdown.
            Rig.storeMessage("assistant", "Some **bold** and `code` with $x^2$ inline.", "marked");
            tryCompare(list, "count", 3);
            tryVerify(() => list.itemAtIndex(0).Accessible.name === "Some bold and code with x^2 inline.", 10000,
                      list.itemAtIndex(0).Accessible.name);
            compare(Rig.accessibleName(list.itemAtIndex(0)), "Some bold and code with x^2 inline.");
            const replyBubble = find("bubble", reply);
            const myBubble = find("bubble", mine);
            // Others at the left, mine at the right; at most 64 % of the width.
            verify(replyBubble.x < list.width / 4);
            verify(myBubble.x + myBubble.width > list.width * 3 / 4);
            compare(replyBubble.radius, 12);
            Rig.storeMessage("assistant", "long ".repeat(400));
            tryCompare(list, "count", 4);
            verify(find("bubble", list.itemAtIndex(0)).width <= Math.floor(list.width * 0.64));
            // A short reply gets a narrow bubble.
            verify(replyBubble.width < list.width / 4, replyBubble.width);

            // Code in a reply: its copy button fills the clipboard and says so.
            Rig.storeMessage("assistant", "Run this:\n\n```sh\nls -la\n```");
            tryCompare(list, "count", 5);
            settle(list);
            const copy = find("copyCode", list.itemAtIndex(0));
            compare(copy.Accessible.name, "Copy code");
            mouseClick(copy);
            compare(Rig.clipboard.text(), "ls -la");
            tryCompare(find("chatSnackBar"), "text", "Code copied to clipboard");
        }

        function test_newConversationHasNoList() {
            Rig.useModel();
            Rig.addConversation("c1", "Old");
            Rig.storeMessage("user", "old message");
            const list = find("messageList");
            tryCompare(list, "count", 1);
            verify(list.visible);
            find("openConversations").clicked();
            const create = find("createConversation");
            tryVerify(() => find("conversationDrawer").opened);
            mouseClick(create);
            compare(Rig.selectedId(), "");
            verify(!list.visible);
            compare(list.count, 0);
            verify(find("conversationDrawer").opened, "the drawer stays open");
        }

        function test_drawerSelectsAndDeletes() {
            Rig.useModel();
            Rig.addConversation("a", "First");
            Rig.addConversation("b", "");
            Rig.addConversation("c", "Third");
            find("openConversations").clicked();
            const drawer = find("conversationDrawer");
            tryVerify(() => drawer.opened);
            const list = find("conversationList");
            tryCompare(list, "count", 3);
            compare(conversationRow(0).shownTitle, "Third");
            compare(conversationRow(1).shownTitle, "New Conversation");
            compare(conversationRow(2).shownTitle, "First");
            compare(find("deleteButton", conversationRow(2)).Accessible.name, "Delete conversation First");

            mouseClick(conversationRow(2));
            compare(Rig.selectedId(), "a");
            verify(drawer.opened);

            // Swiping the selected row away deletes it once confirmed; nothing stays selected.
            const row = conversationRow(2);
            mouseDrag(row, row.width * 0.6, row.height / 2, -row.width * 0.55, 0);
            confirmDelete();
            tryCompare(list, "count", 2);
            compare(Rig.selectedId(), "");
            verify(!find("messageList").visible);

            // The Delete key on a focused row, to the other side of the list.
            conversationRow(0).forceActiveFocus();
            tryVerify(() => conversationRow(0).activeFocus);
            keyClick(Qt.Key_Delete);
            confirmDelete();
            tryCompare(list, "count", 1);
            settle(list);
            compare(conversationRow(0).shownTitle, "New Conversation");
            // A swipe to the right deletes too.
            const last = conversationRow(0);
            mouseDrag(last, last.width * 0.2, last.height / 2, last.width * 0.7, 0);
            confirmDelete();
            tryCompare(list, "count", 0);
        }

        // The drawer stays open after a selection, so the reader closes it: Esc or a tap beside it.
        function test_drawerCloses() {
            Rig.useModel();
            const drawer = find("conversationDrawer");
            find("openConversations").clicked();
            tryVerify(() => drawer.opened);
            keyClick(Qt.Key_Escape);
            tryVerify(() => !drawer.visible, 2000, "Esc closes the drawer");
            tryVerify(() => find("messageInput").activeFocus, 2000, "the input has the focus again");
            find("openConversations").clicked();
            tryVerify(() => drawer.opened);
            tryVerify(() => !find("messageInput").activeFocus);
            mouseClick(root, root.width - 40, root.height / 2);
            tryVerify(() => !drawer.visible, 2000, "a tap beside it closes the drawer");
            tryVerify(() => find("messageInput").activeFocus, 2000, "the input has the focus again");
        }

        function test_toolsMenuListsEachServer() {
            tryVerify(() => Rig.toolsReady, 60000);
            const button = find("toolsButton");
            verify(button.visible);
            compare(button.Accessible.name, "Tools");
            button.clicked();
            const menu = find("toolsMenu");
            tryVerify(() => menu.opened);
            compare(menu.width, 420, "as wide as the window allows, not as its button");
            // What the tools take of each request, once counted: in all, by server, by tool.
            const total = findChild(menu.contentItem, "toolsTotal");
            tryVerify(() => total.visible && /^\u2248 [\d,]+ tokens with each request$/.test(total.text), 30000);
            verify(total.Accessible.description.includes("approximate for models with other tokenizers"));
            const server = findChild(menu.contentItem, "toolsEntry0");
            const tokens = text => parseInt(text.replace(/[^\d]/g, ""));
            let toolSum = 0;
            for (let i = 1; i < menu.count; ++i) {
                const entry = findChild(menu.contentItem, "toolsEntry" + i);
                if (entry && !entry.isServer) {
                    verify(/^\u2248 [\d,]+ tokens$/.test(entry.tokens), entry.name + ": " + entry.tokens);
                    toolSum += tokens(entry.tokens);
                }
            }
            compare(tokens(server.tokens), toolSum);
            compare(tokens(total.text), toolSum, "one server: its tools are all there is");
            verify(!server.heavy, "the loopback model's context size is not known");
            verify(server);
            verify(server.isServer);
            compare(server.Accessible.name, "my \"everything\"");
            // Each tool by its name and description, as plain text for screen readers.
            let echo = null;
            for (let i = 1; i < menu.count; ++i) {
                const entry = findChild(menu.contentItem, "toolsEntry" + i);
                if (entry && entry.name === "echo")
                    echo = entry;
            }
            verify(echo, "the echo tool is listed");
            verify(!echo.isServer);
            compare(echo.Accessible.name, "echo");
            verify(echo.Accessible.description.length > 0 && !echo.Accessible.description.includes("<"));
            mouseClick(echo);
            tryVerify(() => !menu.visible);
        }

        // A model whose context is small: the server's tools take more than its share, and say so.
        function test_toolsMenuMarksAServerHeavyForTheModel() {
            tryVerify(() => Rig.toolsReady, 60000);
            Rig.configureModels(["gpt-4o", "gpt-4"]);
            tryCompare(Rig.session, "modelName", "gpt-4");
            find("toolsButton").clicked();
            const menu = find("toolsMenu");
            tryVerify(() => menu.opened);
            tryVerify(() => findChild(menu.contentItem, "toolsEntry0").heavy, 30000);
            const server = findChild(menu.contentItem, "toolsEntry0");
            const figure = findChild(server, "entryTokens");
            verify(figure.warning);
            verify(figure.text.includes("10% of the model's context"), figure.text);
            verify(server.Accessible.description.includes("10% of the model's context"));
            // This model is given the tools in the tool-use prompt: the total is that whole prompt.
            const tokens = text => parseInt(text.replace(/[^\d]/g, ""));
            const total = findChild(menu.contentItem, "toolsTotal");
            tryVerify(() => total.text.length > 0 && tokens(total.text) > tokens(server.tokens) + 500, 30000, total.text);
            menu.close();
            Rig.session.chooseModel(0);
            tryCompare(Rig.session, "modelName", "gpt-4o");
            tryVerify(() => !findChild(menu.contentItem, "toolsEntry0").heavy, 5000, "128k tokens hold it");
        }

        // As when the settings screen is pushed over the chat page and popped again.
        function test_inputKeepsItsTextAcrossAnotherPage() {
            Rig.useModel();
            tryVerify(() => find("messageInput").activeFocus);
            typeText("draft");
            page.push(otherPage);
            tryVerify(() => !page.busy);
            page.pop();
            tryVerify(() => !page.busy);
            compare(find("messageInput").text, "draft");
            tryVerify(() => find("messageInput").activeFocus, 2000, "the input has the focus again");
        }

        // A reader who scrolled up stays there while a reply grows; the button brings them back.
        function test_jumpToLatest() {
            Rig.useModel();
            Rig.addConversation("c1", "Long");
            for (let i = 0; i < 40; ++i)
                Rig.storeMessage(i % 2 ? "assistant" : "user", "message " + i + "\n\nwith a second paragraph");
            const list = find("messageList");
            tryCompare(list, "count", 40);
            const jump = find("jumpToLatest");
            verify(list.atYEnd);
            verify(!jump.visible);
            mouseWheel(list, list.width / 2, list.height / 2, 0, 600);
            tryVerify(() => jump.visible);
            tryVerify(() => !list.moving, 3000);
            frames(2);
            const read = list.itemAt(list.width / 2, list.contentY + list.height / 2)
                      || list.itemAt(list.width / 2, list.contentY + list.height / 2 + 8);
            const readAt = read.y - list.contentY;
            storeAndSettle("assistant", "a new reply", "growing");
            compare(read.y - list.contentY, readAt, "the reader's place is kept when a reply comes");
            storeAndSettle("assistant", "a new reply\n" + "and more\n".repeat(20), "growing");
            compare(read.y - list.contentY, readAt, "and while it grows");
            verify(jump.visible);
            mouseClick(jump);
            tryVerify(() => list.atYEnd);
            verify(!jump.visible);
            // At the newest, a growing reply keeps the view at the newest.
            storeAndSettle("assistant", "grows", "tail");
            verify(list.atYEnd);
            storeAndSettle("assistant", "grows\n".repeat(60), "tail");
            verify(list.atYEnd);
            verify(!jump.visible);
        }

        function test_accessibleNames() {
            Rig.useModel();
            compare(find("openConversations").Accessible.name, "Open conversations");
            compare(find("settingsButton").Accessible.name, "Settings");
            compare(sendButton().Accessible.name, "Send");
            compare(find("createConversation").Accessible.name, "Create New Conversation");
            compare(find("jumpToLatest").Accessible.name, "Jump to latest");
            compare(Rig.accessibleName(find("chatPage")), "Chat");
            // Buttons answer a screen reader's Press action.
            find("openConversations").forceActiveFocus();
            verify(Rig.pressAction(find("openConversations")));
            tryVerify(() => find("conversationDrawer").opened);
            verify(Rig.pressAction(find("createConversation")));
            compare(Rig.selectedId(), "");
            find("conversationDrawer").close();
            tryVerify(() => !find("conversationDrawer").visible);
            typeText("hi");
            Rig.queueReply(["Hello."]);
            verify(Rig.pressAction(sendButton()));
            tryVerify(() => bubbles()[0] === "assistant:Hello.", 20000);
        }

        // Tab moves on from the message field (it never types a tab), and the whole page is
        // reached in reading order: the bar, the list's button, the chips, the field, send.
        function test_tabMovesFocusInReadingOrder() {
            Rig.useModel();
            const field = find("messageInput");
            tryVerify(() => field.activeFocus);
            typeText("a");
            keyClick(Qt.Key_Tab);
            compare(field.text, "a");
            verify(!field.activeFocus, "Tab left the field");
            verify(sendButton().activeFocus, "the send button is next");
            keyClick(Qt.Key_Backtab);
            verify(field.activeFocus);
            const order = [];
            let item = root.Window.activeFocusItem;
            for (let i = 0; i < 8; ++i) {
                keyClick(Qt.Key_Tab);
                item = root.Window.activeFocusItem;
                order.push(item.objectName || item.Accessible.name);
                if (item === field)
                    break;
            }
            const tools = find("toolsButton").visible ? "toolsButton, " : "";
            compare(order.join(", "), "sendButton, openConversations, modelMenuButton, " + tools
                    + "settingsButton, attachButton, messageInput");
        }

        // Icon buttons show a clear ring when the keyboard brings the focus to them.
        function test_focusRingOnIconButtons() {
            Rig.useModel();
            const button = find("settingsButton");
            const ring = find("focusRing", button);
            verify(!ring.visible);
            button.forceActiveFocus(Qt.TabFocusReason);
            verify(ring.visible);
            compare(ring.border.color, appTheme.focusRing);
            verify(ring.border.width >= 2);
        }

        // At first start without a model the hidden field has no focus; the way to the
        // settings has it, and opens them at the LLM section.
        function test_firstStartLeadsToTheSettings() {
            const pageItem = find("chatPage");
            const spy = createTemporaryObject(signalSpy, root, { target: pageItem, signalName: "settingsRequested" });
            const field = find("messageInput");
            const configure = find("openLlmSettings");
            tryVerify(() => configure.activeFocus);
            verify(!field.activeFocus);
            typeText("x");
            compare(field.text, "");
            keyClick(Qt.Key_Space);
            compare(spy.count, 1);
            compare(spy.signalArguments[0][0], "llm");
            verify(Rig.pressAction(configure), "the button offers the press action");
            compare(spy.count, 2);
        }

        // With the drawer open the focus goes round inside it; Esc closes it.
        function test_drawerKeepsTheFocus() {
            Rig.useModel();
            Rig.addConversation("a", "First");
            Rig.addConversation("b", "Second");
            const drawer = find("conversationDrawer");
            find("openConversations").clicked();
            tryVerify(() => drawer.opened);
            tryVerify(() => find("createConversation").activeFocus);
            const seen = [];
            for (let i = 0; i < 10; ++i) {
                keyClick(Qt.Key_Tab);
                const item = root.Window.activeFocusItem;
                verify(drawer.isInside(item), "Tab " + i + " stays inside: " + item);
                seen.push(item.objectName);
            }
            verify(seen.includes("createConversation") && seen.includes("deleteButton"), seen.join(", "));
            keyClick(Qt.Key_Backtab);
            verify(drawer.isInside(root.Window.activeFocusItem));
            keyClick(Qt.Key_Escape);
            tryVerify(() => !drawer.visible);
            tryVerify(() => find("messageInput").activeFocus);
        }

        // Deleting asks first; kept, the row slides back; the delete button shows with the
        // keyboard focus too.
        function test_deletingAsks() {
            Rig.useModel();
            Rig.addConversation("a", "First");
            Rig.addConversation("b", "Second");
            find("openConversations").clicked();
            const drawer = find("conversationDrawer");
            tryVerify(() => drawer.opened);
            const list = find("conversationList");
            tryCompare(list, "count", 2);
            const dialog = find("deleteConversationDialog", drawer);
            // The swipe asks; Cancel keeps the conversation and slides the row back.
            const row = conversationRow(0);
            mouseDrag(row, row.width * 0.6, row.height / 2, -row.width * 0.55, 0);
            tryVerify(() => dialog.opened);
            compare(list.count, 2);
            verify(find("keepConversation", dialog.contentItem).activeFocus, "the focus starts on Cancel");
            keyClick(Qt.Key_Space);
            tryVerify(() => !dialog.visible);
            compare(list.count, 2);
            tryCompare(row.swipe, "position", 0);
            // The delete button, reached with Tab, shows itself and asks too.
            const button = find("deleteButton", conversationRow(1));
            compare(button.opacity, 0);
            button.forceActiveFocus(Qt.TabFocusReason);
            compare(button.opacity, 1);
            keyClick(Qt.Key_Space);
            tryVerify(() => dialog.opened);
            mouseClick(find("confirmDelete", dialog.contentItem));
            tryCompare(list, "count", 1);
            compare(conversationRow(0).shownTitle, "Second");
            // Escape answers no.
            conversationRow(0).forceActiveFocus(Qt.TabFocusReason);
            keyClick(Qt.Key_Delete);
            tryVerify(() => dialog.opened);
            keyClick(Qt.Key_Escape);
            tryVerify(() => !dialog.visible);
            compare(list.count, 1);
            verify(drawer.opened, "Esc closed the question, not the drawer");
        }

        // From the second turn on too, the list stays with a streaming reply while the reader
        // is at the end, and keeps their place once they scroll up with the wheel.
        function test_followsTheStreamingReply() {
            Rig.useModel();
            Rig.addConversation("c1", "Long");
            for (let i = 0; i < 12; ++i)
                Rig.storeMessage(i % 2 ? "assistant" : "user", "message " + i + "\n\nwith a second paragraph");
            const list = find("messageList");
            tryCompare(list, "count", 12);
            const lines = [];
            for (let i = 0; i < 60; ++i)
                lines.push("line " + i + "\n\n");
            for (let turn = 0; turn < 2; ++turn) {
                Rig.queueReply(lines, 15);
                typeText("turn " + turn);
                keyClick(Qt.Key_Return, Qt.ControlModifier);
                tryVerify(() => bubbles()[0].startsWith("assistant:line 0"), 20000);
                for (let i = 0; i < 6; ++i) {
                    wait(80);
                    settle(list);
                    tryVerify(() => newestInView(list), 500, "turn " + turn + ": the reply in view, " + i);
                }
                tryVerify(() => sendButton().visible, 20000);
                tryVerify(() => find("suggestions").count > 0, 20000);
                settle(list);
                tryVerify(() => newestInView(list), 2000, "the end of the reply above the chips");
            }
        }

        // The bar names the model; "thinking" shows until the first words; a stopped reply
        // says so; a new conversation shows none of the old chips.
        function test_whatHappensInATurn() {
            Rig.useModel();
            tryCompare(find("modelName"), "text", "gpt-test");
            Rig.addConversation("c1", "Turns");
            const pieces = [];
            for (let i = 0; i < 200; ++i)
                pieces.push("word" + i + " ");
            Rig.queueReply(pieces, 30);
            typeText("talk");
            keyClick(Qt.Key_Return, Qt.ControlModifier);
            const thinking = find("thinking");
            tryVerify(() => thinking.visible, 5000, "thinking after sending");
            tryVerify(() => bubbles()[0].startsWith("assistant:word0"), 20000);
            tryVerify(() => !thinking.visible, 2000, "no longer thinking once the reply comes");
            mouseClick(stopButton());
            tryVerify(() => sendButton().visible, 20000);
            const list = find("messageList");
            tryVerify(() => list.itemAtIndex(0).stopped);
            verify(find("stoppedMark", list.itemAtIndex(0)).visible);
            verify(list.itemAtIndex(0).Accessible.name.endsWith("Stopped"));
            tryVerify(() => find("suggestions").count > 0, 20000);
            find("openConversations").clicked();
            mouseClick(find("createConversation"));
            tryCompare(find("suggestions"), "count", 0);
            verify(!find("suggestions").visible);
        }

        // One streamed chunk of an OpenAI-style reply.
        function chunk(delta, finish) {
            return { id: "n", object: "chat.completion.chunk",
                     choices: [{ index: 0, delta: delta, finish_reason: finish || null }] };
        }
        function callDelta(index, id, name, args) {
            return { tool_calls: [{ index: index, id: id, type: "function",
                                    function: { name: name, arguments: args } }] };
        }
        function rowWhere(test) {
            const list = find("messageList");
            for (let row = 0; row < list.count; ++row) {
                const item = list.itemAtIndex(row);
                if (item && test(item))
                    return item;
            }
            return null;
        }

        // A stored reply's reasoning (as after a restart): closed, with how long it took; the
        // header opens and closes it with the mouse, the keyboard and a screen reader's Press.
        function test_thinkingSectionOfAStoredReply() {
            Rig.useModel();
            Rig.addConversation("c1", "Stored");
            Rig.storeMessage("user", "why?");
            Rig.storeMessage("assistant", "Because.", "r1", { reasoning: "First this,\nthen that.", reasoningMs: 4200 });
            Rig.storeMessage("assistant", "Plain.", "r2");
            const list = find("messageList");
            tryCompare(list, "count", 3);
            frames(2);
            verify(!findChild(list.itemAtIndex(0), "thinkingSection"), "no section without reasoning");
            const reply = list.itemAtIndex(1);
            const header = find("thinkingHeader", reply);
            const text = find("thinkingText", reply);
            compare(find("thinkingHeading", reply).text, "Thought for 4 s");
            compare(Rig.accessibleName(header), "Thinking");
            verify(!text.visible);
            compare(proseTexts(reply).join("\n"), "Because.");
            mouseClick(header);
            tryVerify(() => text.visible);
            compare(text.text, "First this,\nthen that.");
            header.forceActiveFocus(Qt.TabFocusReason);
            keyClick(Qt.Key_Space);
            tryVerify(() => !text.visible);
            keyClick(Qt.Key_Return);
            tryVerify(() => text.visible);
            verify(Rig.pressAction(header));
            tryVerify(() => !text.visible);
        }

        // Reasoning that streams beside a prompt-form reply: the section is open while it
        // arrives and closes by itself once the reply's text begins.
        function test_reasoningStreamsThenCloses() {
            Rig.useModel();
            Rig.addConversation("c1", "Streamed");
            Rig.queueStages([[chunk({ role: "assistant", reasoning_content: "Weighing " }),
                              chunk({ reasoning_content: "the question." })],
                             [chunk({ content: "The answer." }, "stop")]], 1500);
            typeText("think");
            keyClick(Qt.Key_Return, Qt.ControlModifier);
            tryVerify(() => rowWhere(r => r.roleName === "assistant") !== null, 20000);
            const reply = rowWhere(r => r.roleName === "assistant");
            tryVerify(() => findChild(reply, "thinkingText") && findChild(reply, "thinkingText").visible, 5000);
            compare(find("thinkingHeading", reply).text, "Thinking…");
            tryCompare(find("thinkingText", reply), "text", "Weighing the question.", 5000);
            verify(!find("thinking").visible, "the section, not the indicator, shows the reasoning");
            tryVerify(() => reply.shownText === "The answer.", 20000);
            tryVerify(() => !find("thinkingText", reply).visible);
            verify(/^Thought for /.test(find("thinkingHeading", reply).text), find("thinkingHeading", reply).text);
            tryVerify(() => sendButton().visible, 20000);
        }

        // A whole native turn: the model reasons, then calls two tools of server-everything in
        // one reply; each call is asked in the dialog in order and gets its own card; the
        // results go back to the model, whose answer ends the turn.
        function test_nativeTurnWithTwoCalls() {
            tryVerify(() => Rig.toolsReady, 60000, "server-everything started");
            Rig.useModel(true);
            Rig.addConversation("c1", "Native");
            Rig.queueStages([[chunk({ role: "assistant", reasoning_content: "An echo " }),
                              chunk({ reasoning_content: "and a sum." })],
                             [chunk({ content: "Both at once. " }),
                              chunk(callDelta(0, "call_1", "echo", "{\"message\":")),
                              chunk({ tool_calls: [{ index: 0, function: { arguments: "\"hi\"}" } }] }),
                              chunk(callDelta(1, "call_2", "get-sum", "{\"a\":2,\"b\":40}")),
                              chunk({}, "tool_calls")]], 1500);
            Rig.queueReply(["Echo said hi; ", "2 + 40 = 42."]);
            typeText("echo and add");
            keyClick(Qt.Key_Return, Qt.ControlModifier);

            tryVerify(() => rowWhere(r => r.roleName === "assistant") !== null, 20000);
            const callRow = rowWhere(r => r.roleName === "assistant");
            tryVerify(() => findChild(callRow, "thinkingText") && findChild(callRow, "thinkingText").visible, 5000);
            compare(find("thinkingHeading", callRow).text, "Thinking…");

            tryVerify(() => dialog.opened, 20000, "the first call is asked");
            compare(inDialog("toolName").text, "echo");
            compare(JSON.parse(inDialog("arguments").text), { message: "hi" });
            verify(!find("thinkingText", callRow).visible, "closed once the calls came");
            verify(/^Thought for /.test(find("thinkingHeading", callRow).text));
            verify(!find("thinking").visible, "a call waiting for the user is not the model thinking");
            mouseClick(inDialog("allow"));
            tryVerify(() => dialog.opened && inDialog("toolName").text === "get-sum", 20000, "the second call is asked");
            compare(JSON.parse(inDialog("arguments").text), { a: 2, b: 40 });
            mouseClick(inDialog("allow"));
            tryVerify(() => !dialog.visible);

            tryVerify(() => bubbles()[0] === "assistant:Echo said hi; 2 + 40 = 42.", 20000, bubbles().join("/"));
            tryVerify(() => sendButton().visible, 20000);
            compare(Rig.turnRequests(), 2);
            // The results are drawn on their cards, not as rows of their own.
            const results = [];
            const list = find("messageList");
            for (let row = 0; row < list.count; ++row) {
                const item = list.itemAtIndex(row);
                if (item && item.roleName === "tool") {
                    results.push(item);
                    verify(!item.visible && item.height === 0);
                }
            }
            compare(results.length, 2);
            const reply = rowWhere(r => r.roleName === "assistant" && r.toolCalls.length > 0);
            verify(reply);
            compare(proseTexts(reply).join("\n"), "Both at once.");
            const cards = [];
            const collect = node => {
                for (let i = 0; i < node.children.length; ++i) {
                    if (node.children[i].objectName === "toolCallCard")
                        cards.push(node.children[i]);
                    collect(node.children[i]);
                }
            };
            collect(reply);
            compare(cards.length, 2);
            compare(find("toolCallName", cards[0]).text, "echo  ·  my \"everything\"");
            compare(find("toolCallName", cards[1]).text, "get-sum  ·  my \"everything\"");
            compare(find("toolCallAllowed", cards[1]).text, "Allowed by you, this once");
            mouseClick(find("toolCallResultToggle", cards[1]));
            tryVerify(() => find("toolCallResult", cards[1]).visible);
            verify(find("toolCallResult", cards[1]).text.includes("42"), find("toolCallResult", cards[1]).text);
            compare(reply.Accessible.name, "Both at once.\nTool call: echo\nTool call: get-sum");
            // The reasoning stays with the reply, closed.
            mouseClick(find("thinkingHeader", reply));
            tryCompare(find("thinkingText", reply), "text", "An echo and a sum.");
        }

        // Sends `text` from the input and waits until the stored conversation ends in `reply`.
        function sendAndWait(text, reply) {
            mouseClick(find("messageInput"));
            tryVerify(() => find("messageInput").activeFocus);
            typeText(text);
            keyClick(Qt.Key_Return, Qt.ControlModifier);
            tryVerify(() => Rig.storedMessages().slice(-1)[0] === "assistant:" + reply, 20000);
            tryVerify(() => sendButton().visible, 20000);
        }

        // The item of an open menu with this object name.
        function menuItem(menu, name) {
            for (let i = 0; i < menu.count; ++i)
                if (menu.itemAt(i).objectName === name)
                    return menu.itemAt(i);
            verify(false, "no menu item " + name);
        }

        function chooseFromRowMenu(row, action) {
            mouseClick(find("rowMenuButton", row));
            const menu = find("rowMenu", row);
            tryVerify(() => menu.opened);
            const item = menuItem(menu, action);
            mouseClick(item);
            tryVerify(() => !menu.visible);
        }

        // A row's menu renames it (the title is the user's) and pins it at the top.
        function test_renameAndPin() {
            Rig.useModel();
            Rig.addConversation("a", "First");
            Rig.addConversation("b", "Second");
            find("openConversations").clicked();
            const drawer = find("conversationDrawer");
            tryVerify(() => drawer.opened);
            const list = find("conversationList");
            tryCompare(list, "count", 2);
            compare(menuItem(find("rowMenu", conversationRow(1)), "renameAction").Accessible.name, "Rename");
            compare(menuItem(find("rowMenu", conversationRow(1)), "pinAction").Accessible.name, "Pin");

            chooseFromRowMenu(conversationRow(1), "renameAction");
            const rename = find("renameConversationDialog", drawer);
            tryVerify(() => rename.opened);
            const field = find("renameField", rename.contentItem);
            tryVerify(() => field.activeFocus);
            compare(field.selectedText, "First");
            typeText("Trip plans");
            keyClick(Qt.Key_Return);
            tryVerify(() => !rename.visible);
            tryCompare(conversationRow(1), "shownTitle", "Trip plans");

            chooseFromRowMenu(conversationRow(1), "pinAction");
            tryCompare(conversationRow(0), "shownTitle", "Trip plans");
            verify(find("pinnedMark", conversationRow(0)).visible);
            verify(!find("pinnedMark", conversationRow(1)).visible);
            compare(menuItem(find("rowMenu", conversationRow(0)), "pinAction").Accessible.name, "Unpin");
            // A new conversation comes below the pinned one.
            Rig.addConversation("c", "Third");
            tryCompare(list, "count", 3);
            tryVerify(() => conversationRow(1) && conversationRow(1).shownTitle === "Third");
            compare(conversationRow(0).shownTitle, "Trip plans");
        }

        // The bar's model menu lists the configured models; a choice answers from the next
        // message and stays with the conversation.
        function test_modelMenu() {
            Rig.configureModels(["model-a", "model-b"]);
            const button = find("modelMenuButton");
            tryCompare(find("modelName"), "text", "model-b");
            compare(button.Accessible.name, "Model");
            mouseClick(button);
            const menu = find("modelMenu");
            tryVerify(() => menu.opened);
            const first = menuItem(menu, "modelChoice-0");
            compare(first.text, "model-a");
            verify(menuItem(menu, "modelChoice-1").checked);
            mouseClick(first);
            tryCompare(find("modelName"), "text", "model-a");
            Rig.queueReply(["from a"]);
            sendAndWait("hello", "from a");
            compare(Rig.lastRequestModel(), "model-a");
            compare(Rig.conversationModel(), "model-a");
        }

        // "Edit" puts a question back into an editor in place; "Send" asks first how many
        // messages go, then replaces it and what followed with a new turn.
        function test_editAndResend() {
            Rig.useModel();
            Rig.queueReply(["one"]);
            sendAndWait("first", "one");
            Rig.queueReply(["two"]);
            sendAndWait("second", "two");
            const list = find("messageList");
            tryCompare(list, "count", 4);
            settle(list);
            const question = list.itemAtIndex(3);
            const edit = find("editMessage", question);
            compare(edit.Accessible.name, "Edit");
            mouseClick(edit);
            const editor = find("messageEditor", question);
            tryVerify(() => editor.visible && editor.activeFocus);
            compare(editor.text, "first");
            editor.selectAll();
            typeText("changed");
            Rig.queueReply(["three"]);
            mouseClick(find("sendEdit", question));
            const confirm = find("resendDialog");
            tryVerify(() => confirm.opened);
            verify(find("resendQuestion", confirm.contentItem).text.includes("3 message"),
                   find("resendQuestion", confirm.contentItem).text);
            mouseClick(find("confirmResend", confirm.contentItem));
            tryVerify(() => Rig.storedMessages().join("|") === "user:changed|assistant:three", 20000);
            tryCompare(list, "count", 2);
        }

        // "Regenerate" on the newest reply replaces that reply with a new turn.
        function test_regenerate() {
            Rig.useModel();
            Rig.queueReply(["one"]);
            sendAndWait("first", "one");
            const list = find("messageList");
            settle(list);
            const regenerate = find("regenerateReply", list.itemAtIndex(0));
            compare(regenerate.Accessible.name, "Regenerate");
            verify(regenerate.visible);
            // Only the newest reply offers it.
            verify(!findChild(list.itemAtIndex(1), "regenerateReply"));
            Rig.queueReply(["another one"]);
            mouseClick(regenerate);
            tryVerify(() => Rig.storedMessages().join("|") === "user:first|assistant:another one", 20000);
            compare(Rig.turnRequests(), 2);
            compare(Rig.lastUserText(), "first");
        }

        // Ctrl+K puts the focus in the drawer's search field; the hits show title and snippet;
        // choosing one opens its conversation at that message, marked.
        function test_searchOpensTheMessage() {
            Rig.useModel();
            Rig.addConversation("a", "Trip");
            Rig.storeMessage("user", "Which train goes to Zürich?", "q");
            for (let i = 0; i < 30; ++i)
                Rig.storeMessage(i % 2 ? "user" : "assistant", "Filler line " + i + " with nothing to find.", "f" + i);
            Rig.addConversation("b", "Other");
            Rig.storeMessage("user", "A train, but elsewhere.", "o");
            tryVerify(() => find("messageInput").activeFocus);
            keyClick(Qt.Key_K, Qt.ControlModifier);
            const drawer = find("conversationDrawer");
            tryVerify(() => drawer.opened);
            const field = find("searchField");
            compare(field.Accessible.name, "Search conversations");
            tryVerify(() => field.activeFocus);
            typeText("zurich TRAIN");
            // Each keystroke searched; the rows answer the last one once it is done.
            tryCompare(Rig.session.search, "answeredQuery", "zurich TRAIN");
            const results = find("searchResults");
            tryCompare(results, "count", 1);
            verify(!find("conversationList").visible);
            // The hit is laid out (its snippet wraps) before it is clicked where it is drawn.
            waitForItemPolished(results);
            const hit = results.itemAtIndex(0);
            tryVerify(() => hit.height > 0 && hit.width > 0);
            waitForRendering(results);
            compare(hit.title, "Trip");
            compare(find("hitSnippet", hit).text, "Which train goes to <b>Zürich</b>?");
            mouseClick(hit);
            tryVerify(() => !drawer.visible);
            compare(Rig.selectedId(), "a");
            const list = find("messageList");
            tryCompare(list, "count", 31);
            tryVerify(() => list.itemAtIndex(30) && list.itemAtIndex(30).found, 5000, "the message is marked");
            const item = list.itemAtIndex(30);
            tryVerify(() => {
                const top = item.mapToItem(list, 0, 0).y;
                return top >= 0 && top + item.height <= list.height + 0.5;
            }, 5000, "the message is in view");
            verify(list.itemAtIndex(29) && !list.itemAtIndex(29).found, "only that message is marked");

            // Ctrl+F too; words that are nowhere say so.
            keyClick(Qt.Key_F, Qt.ControlModifier);
            tryVerify(() => drawer.opened && field.activeFocus);
            field.selectAll();
            typeText("airport");
            tryCompare(Rig.session.search, "answeredQuery", "airport");
            tryVerify(() => find("noHits").visible);
        }

        // A row's "Export…" opens a save dialog; the file it names gets the conversation as
        // Markdown or JSON. "Import conversation…" opens a file dialog; a bad file is refused
        // whole with a notice saying what is wrong, a JSON export comes back as a new
        // conversation, opened.
        function test_exportAndImport() {
            Rig.useModel();
            Rig.queueReply(["hi there"]);
            sendAndWait("hello", "hi there");
            find("openConversations").clicked();
            const drawer = find("conversationDrawer");
            tryVerify(() => drawer.opened);
            tryCompare(find("conversationList"), "count", 1);
            compare(menuItem(find("rowMenu", conversationRow(0)), "exportAction").Accessible.name, "Export…");
            chooseFromRowMenu(conversationRow(0), "exportAction");
            const save = findChild(drawer, "exportDialog");
            tryVerify(() => save.visible);
            verify(String(save.selectedFile).endsWith("/A title.md"), save.selectedFile);
            const snack = find("chatSnackBar");
            // What the dialog's accepted handler does with the file chosen in it.
            function exportVia(file, asJson) {
                snack.clear();
                if (!save.visible)
                    drawer.askToExport(0);
                tryVerify(() => save.visible);
                drawer.exportTo(file, asJson);
                save.close();
            }
            exportVia(Rig.fileUrl("talk.md"), false);
            tryCompare(snack, "text", "Conversation exported");
            verify(!snack.isError);
            const markdown = Rig.fileText("talk.md");
            verify(markdown.startsWith("# A title") && markdown.includes("## User\n\nhello")
                   && markdown.includes("## Assistant\n\nhi there"), markdown);
            exportVia(Rig.fileUrl("talk.json"), true);
            tryCompare(snack, "text", "Conversation exported");
            verify(Rig.fileText("talk.json").includes('"tessaryConversation"'));
            // A folder that is not there: the notice says so.
            exportVia(Rig.fileUrl("missing/talk.md"), false);
            tryVerify(() => snack.isError && snack.text.startsWith("Could not export the conversation: cannot write"),
                      5000, snack.text);

            const importButton = find("importConversation");
            compare(importButton.Accessible.name, "Import conversation…");
            mouseClick(importButton);
            const open = findChild(drawer, "importDialog");
            tryVerify(() => open.visible);
            open.close();
            snack.clear();
            Rig.writeFile("bad.json", '{"tessaryConversation": 1, "conversation": {}, "messages": [{"role": "user", "tool_calls": "none"}]}');
            drawer.importFrom(Rig.fileUrl("bad.json"));
            tryVerify(() => snack.isError && snack.text.startsWith("Nothing was imported: messages[0]"), 5000, snack.text);
            compare(Rig.conversationCount(), 1);
            const before = Rig.selectedId();
            snack.clear();
            drawer.importFrom(Rig.fileUrl("talk.json"));
            tryCompare(snack, "text", "Conversation imported");
            compare(Rig.conversationCount(), 2);
            verify(Rig.selectedId() !== before);
            tryVerify(() => Rig.storedMessages().join("|") === "user:hello|assistant:hi there");
            tryVerify(() => !drawer.visible);
        }

        // "Attach" opens a file dialog; chosen files show as chips under the input (a file that
        // is neither text nor an image is refused, saying so), go with the message in the
        // provider's form, and show on the sent message; the chips of the input are gone.
        function test_attachFiles() {
            Rig.useModel();
            Rig.writeImage("photo.png", 40, 30);
            Rig.writeFile("notes.txt", "first line\n");
            Rig.writeFile("blob.bin", "\u0000\u0001binary");
            const attach = find("attachButton");
            compare(attach.Accessible.name, "Attach");
            mouseClick(attach);
            const dialog = find("attachDialog");
            tryVerify(() => dialog.visible);
            dialog.close();
            // The dialog's answer, as its accepted handler gives it.
            compare(Rig.session.attachFiles([Rig.fileUrl("photo.png"), Rig.fileUrl("blob.bin"), Rig.fileUrl("notes.txt")]), 2);
            const notice = find("attachmentNotice");
            verify(notice.visible && notice.text.startsWith("blob.bin cannot be attached"), notice.text);
            const photo = find("pendingAttachment-0");
            compare(photo.Accessible.name, "Image photo.png");
            tryCompare(find("attachmentThumbnail", photo), "status", Image.Ready);
            compare(find("pendingAttachment-1").Accessible.name, "File notes.txt");
            // One more, taken off again.
            compare(Rig.session.attachFiles([Rig.fileUrl("notes.txt")]), 1);
            const extra = find("pendingAttachment-2");
            compare(find("removeAttachment", extra).Accessible.name, "Remove notes.txt");
            mouseClick(find("removeAttachment", extra));
            tryCompare(Rig.session.attachments, "length", 2);

            Rig.queueReply(["A blue square."]);
            sendAndWait("What is this?", "A blue square.");
            const sent = JSON.parse(Rig.lastUserText());
            compare(sent[0].text, "What is this?\n\nFile `notes.txt`:\n```\nfirst line\n```\n");
            compare(sent[1].type, "image_url");
            verify(sent[1].image_url.url.startsWith("data:image/png;base64,iVBOR"));
            compare(Rig.session.attachments.length, 0);
            verify(!find("pendingAttachments").visible);
            verify(!notice.visible);
            const list = find("messageList");
            tryCompare(list, "count", 2);
            const files = find("messageAttachments", list.itemAtIndex(1));
            verify(files.visible);
            const chip = find("messageAttachment-0", files);
            compare(chip.name, "photo.png");
            tryCompare(find("attachmentThumbnail", chip), "status", Image.Ready);
            compare(find("messageAttachment-1", files).name, "notes.txt");
            verify(find("bubble", list.itemAtIndex(1)).width >= chip.width);
        }

        // A model service that takes no images: the message is not sent, the notice says why,
        // and what was typed and attached stays.
        function test_imagesRefusedWhereNotTaken() {
            Rig.useModel(false, "deepseek");
            Rig.writeImage("photo.png", 10, 10);
            compare(Rig.session.attachFiles([Rig.fileUrl("photo.png")]), 1);
            mouseClick(find("messageInput"));
            typeText("Look");
            keyClick(Qt.Key_Return, Qt.ControlModifier);
            const notice = find("attachmentNotice");
            tryVerify(() => notice.visible);
            verify(notice.text.includes("takes no images"), notice.text);
            compare(find("messageInput").text, "Look");
            compare(Rig.session.attachments.length, 1);
            compare(Rig.turnRequests(), 0);
        }
    }
}
