import QtQuick
import QtTest
import Tessary.Ui.Common
import Tessary.Ui.Rendering
import Tessary.Test

// TestCase itself is not visible: the messages go on a visible stage, so that they lay out and
// take mouse clicks.
Item {
    // The theme every item below inherits; changes of scheme apply at once in tests.
    Theme.current: Theme {
        id: testTheme
        animationDuration: 0
    }
    id: stage
    width: 640
    height: 900

    TestCase {
        id: testCase
        name: "MessageContent"
        when: windowShown


        Component {
            id: messageComponent
            MessageContent {
                width: 560
                linkOpener: TestRig.linkOpener
                clipboard: TestRig.clipboard
                engines: TestRig.engines
            }
        }

        SignalSpy { id: copiedSpy; signalName: "codeCopied" }

        function make(content) {
            const message = createTemporaryObject(messageComponent, stage, { content: content });
            verify(message);
            copiedSpy.target = message;
            copiedSpy.clear();
            TestRig.clear();
            return message;
        }

        // Every visual descendant of `item` whose objectName is `name`, in order.
        function all(item, name) {
            let found = [];
            const kids = item.children;
            for (let i = 0; i < kids.length; ++i) {
                if (kids[i].objectName === name)
                    found.push(kids[i]);
                found = found.concat(all(kids[i], name));
            }
            if (item.contentItem && item.contentItem !== item && item.contentItem.parent === item)
                found = found.concat(all(item.contentItem, name));
            return found;
        }

        function test_eachBlockKindHasItsDelegate() {
            const message = make("# Title\n\nSome text\n\n```py\nprint(1)\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
                                 + "> quoted\n> > deeper\n\n---\n\n$$\\frac{a}{b}$$");
            tryCompare(all(message, "codeBlock"), "length", 1);
            compare(all(message, "proseBlock").length, 5); // heading, text, table, two quoted paragraphs
            compare(all(message, "quoteBlock").length, 2);
            compare(all(message, "ruleBlock").length, 1);
            compare(all(message, "mathBlock").length, 1);
            tryVerify(() => message.implicitHeight > 200); // once the column has laid out
        }

        function test_copyCodeAndMessage() {
            const original = "Run <function name=\"sh\">{\"cmd\": \"ls\"}</function>\n\n```sh\nls -la\n```";
            const message = make(original);
            tryCompare(all(message, "codeBlock"), "length", 1);
            const code = all(message, "codeBlock")[0];
            compare(code.language, "sh");
            const button = all(code, "copyCode")[0];
            compare(button.Accessible.name, "Copy code");
            mouseClick(button);
            compare(TestRig.clipboard.text(), "ls -la");
            compare(copiedSpy.count, 1);
            message.copyMessage();
            compare(TestRig.clipboard.text(), original);
        }

        function test_linksOpenThroughTheOpener() {
            const message = make("[safe](https://example.org/a) and [bad](javascript:alert(1))");
            tryCompare(all(message, "proseBlock"), "length", 1);
            const prose = all(message, "proseBlock")[0];
            waitForRendering(prose);
            const plain = prose.getText(0, prose.length);
            const click = (word) => {
                const r = prose.positionToRectangle(plain.indexOf(word) + 1);
                mouseClick(prose, r.x + 1, r.y + r.height / 2);
            };
            click("bad");
            compare(TestRig.opened, []);
            click("safe");
            compare(TestRig.opened, ["https://example.org/a"]);
        }

        function test_streamingKeepsEarlierBlocks() {
            const message = make("First paragraph.\n\nSecond");
            tryCompare(all(message, "proseBlock"), "length", 2);
            const first = all(message, "proseBlock")[0];
            first.select(0, 5);
            message.content = "First paragraph.\n\nSecond paragraph, longer now.\n\n```js\nlet x";
            tryVerify(() => all(message, "codeBlock").length === 1);
            const blocks = all(message, "proseBlock");
            compare(blocks[0], first);
            compare(first.selectedText, "First");
            verify(blocks[1].getText(0, blocks[1].length).indexOf("longer now") >= 0);
        }

        function test_copyMessageFromItsMenu() {
            const original = "Some **text** to copy";
            const message = make(original);
            tryVerify(() => message.height > 10); // laid out
            mouseClick(message, 20, 5, Qt.RightButton);
            tryVerify(() => message.menu && message.menu.opened);
            const item = message.menu.itemAt(0);
            compare(item.Accessible.name, "Copy message");
            mouseClick(item);
            compare(TestRig.clipboard.text(), original);
            tryVerify(() => !message.menu.visible);
        }

        // The message is as wide as its widest block, while blocks grow, shrink, come and go.
        function test_widthFollowsTheWidestBlock() {
            const message = make("Short");
            tryCompare(all(message, "proseBlock"), "length", 1);
            const narrow = message.implicitWidth;
            verify(narrow > 10 && narrow < 100, narrow);
            message.content = "Short\n\n" + "a much longer line of words ".repeat(3);
            tryVerify(() => message.implicitWidth > 3 * narrow);
            const longer = message.implicitWidth;
            // The longer block turns into code: its row is replaced by a narrower block.
            message.content = "Short\n\n```\nab\n```";
            tryVerify(() => message.implicitWidth < longer);
            compare(message.implicitWidth, all(message, "codeBlock")[0].naturalWidth);
            // The widest block goes away.
            message.content = "Short";
            tryCompare(message, "implicitWidth", narrow);
        }

        // The message's own blocks (not those inside a quote), top to bottom.
        function topBlocks(message) {
            const column = all(message, "proseBlock")[0].parent;
            let blocks = [];
            for (let i = 0; i < column.children.length; ++i) {
                if (column.children[i].objectName.endsWith("Block") && column.children[i].visible)
                    blocks.push(column.children[i]);
            }
            return blocks;
        }

        function stacked(message) {
            const blocks = topBlocks(message);
            for (let i = 1; i < blocks.length; ++i) {
                if (Math.abs(blocks[i].y - (blocks[i - 1].y + blocks[i - 1].height + 8)) > 0.5)
                    return false;
            }
            const last = blocks[blocks.length - 1];
            return blocks[0].y === 0 && Math.abs(message.implicitHeight - (last.y + last.height)) < 0.5;
        }

        // Blocks stay one under another when one before the last changes height, kind, or when
        // blocks go away.
        function test_blocksStayStacked_data() {
            const start = "First.\n\nSecond.\n\n```\ncode\n```\n\nLast.";
            return [
                { tag: "an earlier block grows", start: start,
                  next: "First, now long enough to take " + "several lines of the message ".repeat(12) + "\n\nSecond.\n\n```\ncode\n```\n\nLast." },
                { tag: "a middle block changes kind", start: start,
                  next: "First.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\n```\ncode\n```\n\nLast." },
                { tag: "blocks go away", start: start, next: "First.\n\nSecond." },
            ];
        }
        function test_blocksStayStacked(data) {
            const message = make(data.start);
            tryCompare(all(message, "proseBlock"), "length", 3);
            tryVerify(() => stacked(message));
            const before = message.implicitHeight;
            message.content = data.next;
            tryVerify(() => message.implicitHeight !== before);
            tryVerify(() => stacked(message));
        }

        function test_wideCodeScrollsSideways() {
            const message = make("```\n" + "x".repeat(400) + "\n```");
            tryCompare(all(message, "codeBlock"), "length", 1);
            const code = all(message, "codeBlock")[0];
            const view = all(code, "codeView")[0];
            verify(view.contentWidth > view.width);
            verify(view.height < 80); // one line, not wrapped
        }

        // Pixels of `item` in the rectangle that are opaque and dark (or light).
        function inked(item, rect, dark) {
            const grabbed = grabImage(item);
            let count = 0;
            for (let x = Math.floor(rect.x) + 1; x < rect.x + 20; ++x)
                for (let y = Math.floor(rect.y); y < rect.y + rect.height; ++y) {
                    const c = grabbed.pixel(x, y);
                    if (c.a > 0.5 && (dark ? c.hslLightness < 0.5 : c.hslLightness > 0.5))
                        ++count;
                }
            return count;
        }

        // An inline formula is drawn as an image inside the text, read out as its TeX, and drawn
        // again in the other scheme's colour.
        function test_inlineFormulaIsDrawn() {
            const message = make("Ratio $\\frac{a}{b}$ here");
            tryCompare(all(message, "proseBlock"), "length", 1);
            const prose = all(message, "proseBlock")[0];
            tryVerify(() => prose.html.indexOf("<img") >= 0, 30000, "the formula's image is in the text");
            compare(prose.Accessible.name, "Ratio \\frac{a}{b} here");
            // Without the image, the line shows only the two words.
            const place = prose.positionToRectangle(6);
            tryVerify(() => inked(prose, place, true) > 10, 5000, "the formula is drawn");

            // As when the settings are on top while the scheme changes.
            message.visible = false;
            testTheme.dark = true;
            wait(600);
            message.visible = true;
            const light = String(testTheme.textOnSurface).substring(1).toLowerCase();
            tryVerify(() => prose.html.indexOf("/" + light + "/") >= 0, 30000, "the formula in the dark scheme's colour");
            tryVerify(() => inked(prose, place, false) > 10, 5000, "the formula is drawn light");
            testTheme.dark = false;
            wait(300); // the colours ease back before the next test
        }

        // The lowest row of dark ink of `item` between x and x + width, from its top.
        function lowestInk(item, x, width) {
            const grabbed = grabImage(item);
            for (let y = Math.floor(item.height) - 1; y >= 0; --y)
                for (let i = Math.floor(x); i < x + width; ++i) {
                    const c = grabbed.pixel(i, y);
                    if (c.a > 0.5 && c.hslLightness < 0.4)
                        return y;
                }
            return -1;
        }

        // An inline formula stands on the text's baseline: a formula "x" beside a letter x.
        function test_inlineFormulaOnTheBaseline_data() {
            return [
                { tag: "alone", content: "x $x$ x" },
                { tag: "beside a tall one", content: "x $x$ x $\\frac{a}{b}$" },
            ];
        }
        function test_inlineFormulaOnTheBaseline(data) {
            const message = make(data.content);
            tryCompare(all(message, "proseBlock"), "length", 1);
            const prose = all(message, "proseBlock")[0];
            tryVerify(() => (prose.html.match(/<img/g) || []).length === (data.content.match(/\$/g).length / 2),
                      30000, "the formulas' images are in the text");
            const letter = prose.positionToRectangle(0);
            const formula = prose.positionToRectangle(2);
            const next = prose.positionToRectangle(3);
            tryVerify(() => lowestInk(prose, formula.x, next.x - formula.x) > 0, 5000, "the formula is drawn");
            wait(50); // a queued placement for the laid-out line
            const text = lowestInk(prose, letter.x, 6);
            const drawn = lowestInk(prose, formula.x, next.x - formula.x);
            verify(Math.abs(drawn - text) <= 1.5, "formula bottom " + drawn + ", letter bottom " + text);
        }

        function test_formulasAndHighlighting() {
            const message = make("$$\\frac{a}{b}$$\n\n$$\\frac{oops$$\n\n```cpp\nint x;\n```");
            tryCompare(all(message, "mathBlock"), "length", 2);
            const formulas = all(message, "mathBlock");
            tryVerify(() => formulas[0].ready, 30000);
            compare(formulas[0].Accessible.name, "\\frac{a}{b}");
            verify(formulas[0].implicitHeight > 15 && formulas[0].implicitHeight < 100);
            tryVerify(() => formulas[1].failed, 30000);
            const source = all(formulas[1], "formulaSource")[0];
            verify(source.visible);
            compare(source.color, testTheme.error);
            const code = all(message, "codeBlock")[0];
            tryVerify(() => code.highlighted.indexOf("hljs-type") >= 0, 30000);
        }
    }
}
