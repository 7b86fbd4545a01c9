import QtQuick
import QtQuick.Controls
import QtTest
import Tessary.Ui.Elicitation
import Tessary.Ui.Common
import Tessary.Test

Item {
    // The theme every item below inherits.
    Theme.current: Theme {
        animationDuration: 0
    }
    id: root
    width: 900
    height: 700

    ElicitationDialog {
        id: dialog
        elicitor: Fixture.elicitor
    }

    // A form with one field of the given schema property, named "f".
    function formWith(property, required) {
        return JSON.stringify({ type: "object", properties: { f: property }, required: required ? ["f"] : [] })
    }

    TestCase {
        name: "ElicitationDialog"
        when: windowShown

        function part(name, within) {
            const found = findChild(within || dialog.contentItem, name)
            verify(found, name)
            return found
        }

        // The editors of the shown form, in order.
        function editors() {
            const out = []
            const column = part("fields")
            const walk = item => {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i]
                    if (child.field !== undefined && child.check !== undefined)
                        out.push(child)
                    else
                        walk(child)
                }
            }
            walk(column.contentItem)
            return out
        }

        function editorTitled(title) {
            for (const editor of editors())
                if (editor.field.title === title)
                    return editor
            fail("no field titled " + title)
        }

        // Clicks `item`, scrolling the form to it first.
        function click(item) {
            verify(item.visible, item.objectName)
            const flickable = part("fields").contentItem
            if (flickable.contentItem && item.mapToItem(flickable.contentItem, 0, 0).y >= 0) {
                const y = item.mapToItem(flickable.contentItem, 0, 0).y
                flickable.contentY = Math.max(0, Math.min(y - 20, flickable.contentHeight - flickable.height))
            }
            mouseClick(item)
        }

        function typeInto(field, text) {
            field.forceActiveFocus()
            field.clear()
            for (const character of text)
                keyClick(character)
        }

        function callServer(tool) {
            Fixture.connectServer()
            tryVerify(() => Fixture.connected || Fixture.result.length > 0, 20000)
            verify(Fixture.connected, Fixture.result)
            Fixture.call(tool)
            tryCompare(dialog, "opened", true, 15000)
        }

        function init() {
            Fixture.attach(root)
        }
        function cleanup() {
            Fixture.reset()
            tryCompare(dialog, "visible", false)
        }

        // The reference server's form, filled in and accepted: every kind of field is offered
        // under its title with its default, a required field left empty or a value out of bounds
        // keeps the dialog open saying why, and what was typed and chosen reaches the server.
        function test_serverFormAccepted() {
            callServer("trigger-elicitation-request")
            compare(dialog.title, "Question from everything")
            compare(part("message").text, "Please provide inputs for the following fields:")
            verify(part("warningText").text.indexOf("Never enter passwords or keys") >= 0)
            verify(!part("address").visible)
            compare(editors().length, 13)

            // Each editor is named by its field's title; defaults are filled in.
            const name = editorTitled("String")
            compare(part("field_name", name).Accessible.name, "String")
            compare(part("field_firstLine", editorTitled("String with default")).text, "It was a dark and stormy night.")
            compare(part("field_integer", editorTitled("Integer")).text, "42")
            compare(part("field_titledSingleSelectEnum", editorTitled("Titled Single Select Enum")).currentText, "Superman")
            compare(editorTitled("Titled Multiple Select Enum").value, ["fish-1"])

            // The required name is missing: nothing is sent and the field says so.
            click(part("accept"))
            verify(dialog.opened)
            compare(name.problem, "This field is required.")
            verify(part("fieldProblem", name).visible)

            typeInto(part("field_name", name), "Ann")
            compare(name.problem, "")
            click(part("field_check", editorTitled("Boolean")))
            const integer = editorTitled("Integer")
            typeInto(part("field_integer", integer), "500")
            compare(integer.problem, "Enter 100 or less.")
            click(part("accept"))
            verify(dialog.opened)
            typeInto(part("field_integer", integer), "7")
            const instruments = editorTitled("Untitled Multiple Select Enum")
            click(part("option_Piano", instruments))
            compare(instruments.value, ["Guitar", "Piano"])

            click(part("accept"))
            tryVerify(() => Fixture.result.length > 0, 15000)
            tryCompare(dialog, "visible", false)
            const result = Fixture.result
            verify(result.indexOf("- Name: Ann") >= 0, result)
            verify(result.indexOf("- Agreed to terms: true") >= 0, result)
            verify(result.indexOf("- Favorite Integer: 7") >= 0, result)
            verify(result.indexOf('"untitledMultipleSelectEnum": [\n      "Guitar",\n      "Piano"\n    ]') >= 0, result)
            verify(result.indexOf('"legacyTitledEnum": "pet-1"') >= 0, result)
        }

        function test_serverFormRefused_data() {
            return [
                { tag: "decline", expected: "declined to provide" },
                { tag: "cancel with Escape", expected: "cancelled the elicitation" },
                { tag: "stop of the call", expected: "cancelled" },
            ]
        }
        function test_serverFormRefused(data) {
            callServer("trigger-elicitation-request")
            if (data.tag === "decline")
                click(part("decline"))
            else if (data.tag === "stop of the call")
                Fixture.stop()
            else
                keyClick(Qt.Key_Escape)
            tryVerify(() => Fixture.result.length > 0, 15000)
            verify(Fixture.result.indexOf(data.expected) >= 0, Fixture.result)
            tryCompare(dialog, "visible", false)
        }

        // What an editor holds and the problem it shows, for the kinds the reference form does
        // not reach.
        function test_fieldProblems_data() {
            return [
                { tag: "email", property: { type: "string", format: "email", title: "Mail" }, text: "ann.example",
                  problem: "Enter an email address." },
                { tag: "integer that is no number", property: { type: "integer", title: "Count" }, text: "abc",
                  problem: "Enter a number." },
                { tag: "integer with a fraction", property: { type: "integer", title: "Count" }, text: "2.5",
                  problem: "Enter a whole number." },
                { tag: "number below its minimum", property: { type: "number", minimum: 0.5, title: "Ratio" },
                  text: "0.25", problem: "Enter 0.5 or more." },
                { tag: "text too short", property: { type: "string", minLength: 3, title: "Code" }, text: "ab",
                  problem: "Enter at least 3 characters." },
                { tag: "optional text left empty", property: { type: "string", title: "Note" }, text: "", problem: "" },
            ]
        }
        function test_fieldProblems(data) {
            const index = Fixture.ask("forms", "Fill in", root.formWith(data.property, false))
            tryCompare(dialog, "opened", true)
            const editor = editors()[0]
            compare(part("fieldTitle", editor).text, data.property.title)
            typeInto(part("field_f", editor), data.text)
            compare(editor.problem, data.problem)
            compare(part("fieldProblem", editor).visible, data.problem.length > 0)
            click(part("accept"))
            if (data.problem.length > 0) {
                verify(dialog.opened)
                compare(Fixture.answers[index], "")
            } else {
                tryCompare(Fixture.answers, index, "accept {}")
            }
        }

        // Several questions wait their turn; one cancelled while it waits is never shown; an
        // address is shown whole with its host and opened only by Open.
        function test_queueAndAddress() {
            const first = Fixture.ask("alpha", "First", root.formWith({ type: "boolean", title: "Sure", default: true }, true))
            const second = Fixture.ask("beta", "Second", "", "https://login.example.test/consent?step=1&x=%20y", "e-1")
            const third = Fixture.ask("gamma", "Third", root.formWith({ type: "string", title: "Why" }, false))
            const fourth = Fixture.ask("delta", "Fourth", "", "http://127.0.0.1:9/next", "e-2")
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "Question from alpha")
            compare(part("waiting").text, "3 more question(s) waiting")
            Fixture.cancelAsked(third)
            tryCompare(Fixture.answers, third, "cancel")
            compare(part("waiting").text, "2 more question(s) waiting")
            click(part("accept"))
            tryCompare(Fixture.answers, first, 'accept {"f":true}')

            tryCompare(dialog, "title", "Question from beta")
            verify(part("address").visible)
            verify(!part("accept").visible)
            compare(part("url").text, "https://login.example.test/consent?step=1&x=%20y")
            compare(part("host").text, "Host: login.example.test")
            compare(Fixture.opened, [])
            // The browser could not be reached: the question stays, and says so.
            Fixture.setOpenerWorks(false)
            click(part("open"))
            verify(part("openFailed").visible)
            compare(Fixture.answers[second], "")
            Fixture.setOpenerWorks(true)
            click(part("open"))
            compare(Fixture.opened.length, 2)
            compare(Fixture.opened[1], "https://login.example.test/consent?step=1&x=%20y")
            tryCompare(Fixture.answers, second, "accept")

            // Completed elsewhere before the user answered: the question goes away.
            tryCompare(dialog, "title", "Question from delta")
            verify(!part("openFailed").visible)
            Fixture.complete("delta", "e-other")
            compare(Fixture.answers[fourth], "")
            Fixture.complete("delta", "e-2")
            tryCompare(Fixture.answers, fourth, "accept")
            compare(Fixture.opened.length, 2)
            tryCompare(dialog, "visible", false)
        }

        // Without a window nobody can answer: the question is cancelled at once.
        function test_noWindowCancels() {
            Fixture.attach(null)
            const index = Fixture.ask("alpha", "Hello", root.formWith({ type: "string" }, false))
            tryCompare(Fixture.answers, index, "cancel")
            verify(!dialog.opened)
        }
    }
}
