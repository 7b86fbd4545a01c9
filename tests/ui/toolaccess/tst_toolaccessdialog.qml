import QtQuick
import QtQuick.Controls
import QtTest
import Tessary.Ui.ToolAccess
import Tessary.Ui.Common
import Tessary.Test

Item {
    // The theme every item below inherits; changes of scheme apply at once in tests.
    Theme.current: Theme {
        id: theme
        animationDuration: 0
    }
    id: root
    width: 800
    height: 600


    ToolAccessDialog {
        id: dialog
        approver: Fixture.approver
    }

    TestCase {
        name: "ToolAccessDialog"
        when: windowShown

        function part(name) {
            const found = findChild(dialog.contentItem, name)
            verify(found, name)
            return found
        }

        function ask(server, tool, args, schema) {
            const index = Fixture.request(server, tool, args || "{}", schema || "null")
            tryCompare(dialog, "opened", true)
            return index
        }

        function init() {
            Fixture.attach(root)
        }
        function cleanup() {
            Fixture.reset()
            tryCompare(dialog, "visible", false)
        }

        function test_texts_data() {
            return [
                { tag: "named tool", server: "files", tool: "read_file", shown: "read_file" },
                { tag: "absent tool", server: "files", tool: "", shown: "Unknown Tool" },
                { tag: "quotes in the server name", server: "my \"best\" server", tool: "x",
                  shown: "x", prompt: "A tool from \"my \"best\" server\" wants to perform an action:" },
                { tag: "markup in the names", server: "<b>web</b>", tool: "<i>fetch</i>",
                  shown: "<i>fetch</i>", prompt: "A tool from \"<b>web</b>\" wants to perform an action:" },
            ]
        }
        function test_texts(data) {
            ask(data.server, data.tool, '{"path":"/tmp/a","flags":[1,2]}')
            compare(dialog.title, "Tool Access Request")
            compare(part("prompt").text, data.prompt || "A tool from \"files\" wants to perform an action:")
            compare(part("prompt").textFormat, Text.PlainText)
            compare(part("toolName").text, data.shown)
            compare(part("toolName").textFormat, Text.PlainText)
            compare(part("arguments").text, '{\n  "path": "/tmp/a",\n  "flags": [\n    1,\n    2\n  ]\n}')
            compare(part("allow").Accessible.name, "Allow")
            compare(part("allowInConversation").Accessible.name, "Allow in this conversation")
            compare(part("allowAlways").Accessible.name, "Always allow this tool")
            compare(part("deny").Accessible.name, "Deny")
            compare(part("editArguments").Accessible.name, "Edit arguments")
            for (const name of ["allow", "allowInConversation", "allowAlways", "deny"])
                verify(part(name).height >= 48, name)
        }

        // The warning is shown with every request, in readable text; Allow is the prominent
        // answer and Deny a neutral one.
        function test_warningAndButtons() {
            ask("files", "write_file")
            const warning = part("warningText")
            verify(part("warning").visible)
            verify(warning.visible)
            compare(warning.text, "Important: Approve only if you trust this server.\n"
                    + "Malicious servers or content could attempt\nharmful actions through your installed tools.")
            compare(warning.color, theme.error)
            verify(warning.font.pixelSize >= 13, warning.font.pixelSize)
            verify(warning.font.weight >= Font.Normal, warning.font.weight)
            verify(part("allow").highlighted)
            verify(!part("deny").highlighted)
            verify(part("deny").flat)
            // Buttons answer a screen reader's Press action.
            verify(Fixture.pressAction(part("deny")))
            tryVerify(() => Fixture.answers[0] === "Deny", 5000)
        }

        function test_buttonsAnswer_data() {
            return [
                { tag: "allow", button: "allow", answer: "Allow" },
                { tag: "allow in this conversation", button: "allowInConversation", answer: "AllowInConversation" },
                { tag: "always allow", button: "allowAlways", answer: "AllowAlways" },
                { tag: "deny", button: "deny", answer: "Deny" },
            ]
        }
        function test_buttonsAnswer(data) {
            ask("files", "read_file")
            mouseClick(part(data.button))
            tryVerify(() => Fixture.answers[0] === data.answer, 5000, "answered " + data.answer)
            compare(Fixture.editedArguments[0], "")
            tryCompare(dialog, "visible", false)
        }

        // Edited arguments must be an object with the schema's required properties and types;
        // until they are, a message says why and no allowing button works.
        function test_editedArguments_data() {
            return [
                { tag: "not JSON", text: '{"a": 1', problem: "Not valid JSON" },
                { tag: "not an object", text: '[1, 2]', problem: "The arguments must be a JSON object." },
                { tag: "required property missing", text: '{"a": 1}', problem: 'Missing the required property "b".' },
                { tag: "wrong type", text: '{"a": 1, "b": "two"}', problem: '"b" must be of type number or null.' },
                { tag: "integer wanted", text: '{"a": 1.5, "b": 2}', problem: '"a" must be of type integer.' },
                { tag: "valid, sent as edited", text: '{"b": 40.5, "a": 2, "note": "x"}', problem: "",
                  button: "allowAlways", answer: "AllowAlways", sent: '{"b":40.5,"a":2,"note":"x"}' },
                { tag: "unchanged text", text: "", problem: "", button: "allow", answer: "Allow", sent: '{"a":1,"b":2}' },
            ]
        }
        function test_editedArguments(data) {
            const schema = '{"type":"object","properties":{"a":{"type":"integer"},"b":{"type":["number","null"]}},"required":["a","b"]}'
            ask("calc", "add", '{"a": 1, "b": 2}', schema)
            verify(part("arguments").readOnly)
            mouseClick(part("editArguments"))
            const editor = part("arguments")
            verify(!editor.readOnly)
            verify(!part("editArguments").visible)
            if (data.text.length > 0)
                editor.text = data.text
            const problem = part("argumentsProblem")
            if (data.problem.length > 0) {
                tryCompare(problem, "visible", true)
                verify(problem.text.startsWith(data.problem), problem.text)
                for (const name of ["allow", "allowInConversation", "allowAlways"])
                    verify(!part(name).enabled, name)
                mouseClick(part("allow"))
                // Nor does a screen reader's Press action on a disabled button.
                for (const name of ["allow", "allowInConversation", "allowAlways"])
                    Fixture.pressAction(part(name))
                wait(50)
                compare(Fixture.answers[0], "")
                verify(part("deny").enabled)
                return
            }
            verify(!problem.visible)
            mouseClick(part(data.button))
            tryVerify(() => Fixture.answers[0] === data.answer, 5000, "answered " + data.answer)
            compare(Fixture.editedArguments[0], data.sent)
        }

        // A new request starts with its own arguments, not in the editor of the last one.
        function test_nextRequestLeavesEditing() {
            ask("calc", "add", '{"a": 1}')
            Fixture.request("calc", "sub", '{"x": 9}')
            mouseClick(part("editArguments"))
            part("arguments").text = '{"a": 5}'
            mouseClick(part("deny"))
            tryCompare(part("toolName"), "text", "sub")
            verify(part("arguments").readOnly)
            compare(part("arguments").text, '{\n  "x": 9\n}')
            verify(part("editArguments").visible)
        }

        // Enter (or Space, or Return) on the freshly opened dialog answers nothing: there is no
        // default button, and the focus is not on one, even on the button that answered the
        // request before.
        function test_enterDoesNotAllow() {
            ask("files", "read_file")
            const second = Fixture.request("files", "write_file", "{}")
            mouseClick(part("allow"))
            tryCompare(part("toolName"), "text", "write_file")
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            keyClick(Qt.Key_Space)
            wait(50)
            compare(Fixture.answers[0], "Allow")
            compare(Fixture.answers[second], "")
            verify(dialog.opened)
            verify(!part("allow").activeFocus && !part("deny").activeFocus)
        }

        function test_closedWithoutAnswer_data() {
            return [ { tag: "escape" }, { tag: "tap outside" } ]
        }
        function test_closedWithoutAnswer(data) {
            ask("files", "read_file")
            const second = Fixture.request("web", "fetch", "{}")
            if (data.tag === "escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(root, 5, 5)
            tryVerify(() => Fixture.answers[0] === "NoAnswer", 5000, "no answer")
            // The next request waited its turn and is shown now.
            tryCompare(part("toolName"), "text", "fetch")
            tryCompare(dialog, "opened", true)
            compare(Fixture.answers[second], "")
        }

        // A stopped turn takes its dialog away; what waits behind it comes next.
        function test_cancelledRequestCloses() {
            const first = ask("files", "read_file")
            Fixture.cancel(first)
            tryCompare(dialog, "visible", false)
            compare(Fixture.answers[first], "NoAnswer")
        }

        // Long arguments are shown in full, in a view that scrolls instead of growing the dialog.
        function test_longArgumentsScroll() {
            const lines = []
            for (let i = 0; i < 300; ++i)
                lines.push('"key' + i + '": ' + i)
            ask("files", "write_file", "{" + lines.join(",") + "}")
            const text = part("arguments")
            verify(text.text.indexOf('"key299": 299') > 0)
            // Once laid out, whenever that is under load.
            // (Half a pixel of slack: the layout's sums can end a rounding error above the window.)
            tryVerify(() => dialog.height <= root.height + 0.5, 5000, "dialog height " + dialog.height)
            tryVerify(() => text.parent.parent.height < text.implicitHeight, 5000) // the ScrollView shows a part
        }
    }
}
