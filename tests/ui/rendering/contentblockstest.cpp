/*
 * Checks the way from a message's text to the blocks that are drawn, covering tool call elements,
 * formulas and Markdown. displayText() and protectFormulas() are tried by themselves and
 * contentBlocks() as a whole. BlockParser keeps blocks between calls, so its results are compared
 * with contentBlocks(), which starts fresh from the same text, and its parsed length shows how
 * much work it saved. Block lists are compared as one-line strings from test::describe(), which
 * take in kind, indent and text together.
 */
#include "blockdescription.h"
#include "ui/rendering/blockparser.h"
#include "ui/rendering/formulas.h"
#include "support/testmain.h"

#include <QTest>

using namespace tessary;
using namespace tessary::ui;

// A slot ending in _data fills the table for the test of the same name, which then runs once for
// each row.
class ContentBlocksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toolCallsAreReplaced_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("shown");
        // What an echo call is replaced with. The arguments are copied as they stand, without
        // being formatted again, and the blank lines later split the text into paragraphs.
        const QString block = QStringLiteral("Tool:\n\necho\n\nArguments:\n\n{\"message\":\"hi\"}");
        QTest::newRow("one element in prose")
            << "Let me call it. <function name=\"echo\">{\"message\":\"hi\"}</function> Done." << "Let me call it. " + block + " Done.";
        // The quotes around the name need not match, and white space, line ends included, may
        // stand before the name attribute and before the closing bracket.
        QTest::newRow("apostrophes, mixed quotes, white space")
            << "<function \n\tname='echo\" \n>{\"message\":\"hi\"}</function>" << block;
        // Two elements give two replacements, and both carry the name and arguments of the first.
        QTest::newRow("every element shows the first")
            << "<function name=\"echo\">{\"message\":\"hi\"}</function>\n<function name=\"add\">{\"a\":1}</function>"
            << block + "\n" + block;
        // An element ends at the first closing tag, so the second closing tag is left over as
        // plain text.
        QTest::newRow("arguments over lines, shortest run")
            << "<function name=\"add\">{\n\"a\": 1\n}</function></function>" << "Tool:\n\nadd\n\nArguments:\n\n{\n\"a\": 1\n}</function>";
        QTest::newRow("case-sensitive") << "<Function name=\"echo\">{}</Function>" << "<Function name=\"echo\">{}</Function>";
        QTest::newRow("no white space before name") << "<functionname=\"echo\">{}</function>" << "<functionname=\"echo\">{}</function>";
        // While a message streams in, a half-written call stays as typed until its closing tag
        // arrives.
        QTest::newRow("not closed yet") << "<function name=\"echo\">{\"mess" << "<function name=\"echo\">{\"mess";
        QTest::newRow("tool results are not calls")
            << "<function_call_result name=\"echo\">\n  []\n</function_call_result>"
            << "<function_call_result name=\"echo\">\n  []\n</function_call_result>";
        // Both "\r\n" and a lone "\r" become "\n", and the NUL and U+E000 each become U+FFFD.
        // QStringLiteral is needed because a plain char literal would end at the NUL when turned
        // into a QString.
        QTest::newRow("line ends and marker characters")
            << QStringLiteral("a\r\nb\rc\u0000\uE000") << QStringLiteral("a\nb\nc\uFFFD\uFFFD");
    }
    void toolCallsAreReplaced()
    {
        QFETCH(QString, content);
        QFETCH(QString, shown);
        QCOMPARE(displayText(content), shown);
    }

    void toolCallRendersAsBlocks()
    {
        // The blank lines of the replacement give four paragraphs, and the tag inside the
        // arguments is escaped so that it shows as text.
        QCOMPARE(test::describe(contentBlocks("<function name=\"echo\">{\"message\":\"<b>\"}</function>")),
            "prose:<p>Tool:</p> | prose:<p>echo</p> | prose:<p>Arguments:</p> | prose:<p>{&quot;message&quot;:&quot;&lt;b&gt;&quot;}</p>");
    }

    void formulaDelimiters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("formulas"); // "i:" inline or "d:" display, then the TeX
        QTest::newRow("inline dollars") << "area $\\pi r^2$ here" << QStringList{"i:\\pi r^2"};
        // The line ends next to the dollars are not part of the TeX.
        QTest::newRow("display dollars over lines") << "$$\n\\frac{a}{b}\n$$" << QStringList{"d:\\frac{a}{b}"};
        QTest::newRow("parentheses and brackets") << "\\(a_1\\) then \\[b_2\\]" << QStringList{"i:a_1", "d:b_2"};
        // The second dollar has a space before it and a digit after it, so it cannot close what
        // the first one opened.
        QTest::newRow("dollar amounts") << "it costs $5 and $10 today" << QStringList{};
        // The dollar before the 5 cannot close, and the search does not go on to a later one;
        // otherwise everything from the first dollar to the last would be a single formula.
        QTest::newRow("closing dollar before a digit") << "from $a$5 to $b$" << QStringList{"i:b"};
        // An opening dollar must not be followed by a space, nor a closing one preceded by it,
        // which leaves only the third pair.
        QTest::newRow("space after opening, before closing") << "$ x$ and $y $ and $z$" << QStringList{"i:z"};
        QTest::newRow("escaped dollars") << "\\$5 and \\$x\\$ but $y$" << QStringList{"i:y"};
        // An escaped dollar neither opens nor closes a formula; inside one it stays in the TeX
        // with its backslash.
        QTest::newRow("escaped dollar inside") << "$a \\$ b$" << QStringList{"i:a \\$ b"};
        // Dollars in code spans are left alone, also in a span set off by two backticks that holds
        // a single one.
        QTest::newRow("beside a code span") << "`$a$` and $b$ and ``x ` $c$``" << QStringList{"i:b"};
        // A backtick without a partner is plain text, so it does not hide the formula after it.
        QTest::newRow("unclosed code span") << "`$a$ alone" << QStringList{"i:a"};
        QTest::newRow("inside fenced code") << "$a$\n```tex\n$b$ \\(c\\)\n```\n$d$" << QStringList{"i:a", "i:d"};
        // Four tildes are closed only by four or more: the line of three is still code, and so is
        // the formula after it, while the line of five ends the block.
        QTest::newRow("tilde fence, longer closer") << "~~~~\n$b$\n~~~\n$c$\n~~~~~\n$d$" << QStringList{"i:d"};
        // The fence is never closed by a line of its own; leaving the quote ends it, so the
        // formula below counts.
        QTest::newRow("fence in a quote ends with it") << "> ```\n> $a$\n\n$b$" << QStringList{"i:b"};
        // A line holding nothing but spaces counts as blank too, as the second formula shows.
        QTest::newRow("never over a blank line") << "$a\n\nb$ and \\(c\n  \nd\\)" << QStringList{};
        QTest::newRow("empty display") << "$$ $$" << QStringList{};
        // The first two pairs enclose nothing and are no formula, so the second pair is free to
        // open one that the third closes.
        QTest::newRow("display beside dollars") << "$$ $$ and $$" << QStringList{"d:and"};
        // The text is two backslashes and a parenthesis. The first backslash escapes the second,
        // so no delimiter is left.
        QTest::newRow("escaped backslash before a parenthesis") << "\\\\(x)" << QStringList{};
    }
    void formulaDelimiters()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, formulas);
        const ProtectedText result = protectFormulas(text);
        QStringList found;
        // The prefix puts the kind and the TeX into one string, so a formula found with the wrong
        // kind fails as well.
        for (const Formula &f : result.formulas)
            found << (f.display ? "d:" : "i:") + f.tex;
        QCOMPARE(found, formulas);
        // Every marker maps back to the original text.
        QCOMPARE(restoreFormulas(result.text, result.formulas), text);
        // markerEnd is a position in the protected text, and originalOffset() takes it back to the
        // original. Going back from there by the length of the source must land on the formula
        // exactly; this fails if the offsets drift after an earlier formula.
        for (const Formula &f : result.formulas)
            QCOMPARE(text.mid(originalOffset(result, f.markerEnd) - f.source.size(), f.source.size()), f.source);
    }

    void markdownToBlocks_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("blocks");
        QTest::newRow("headings and emphasis")
            << "# Title\n\nSome *em*, **strong**, ~~gone~~ and `a<b`.\n\n### Small"
            << "prose:<h1>Title</h1> | prose:<p>Some <i>em</i>, <b>strong</b>, <s>gone</s> and <code>a&lt;b</code>.</p> | "
               "prose:<h3>Small</h3>";
        // Nested lists stay together in one prose block.
        QTest::newRow("nested lists") << "- a\n  - b\n    1. c\n- d"
                                      << "prose:<ul><li>a<ul><li>b<ol start=\"1\"><li>c</li></ol></li></ul></li><li>d</li></ul>";
        // The list keeps its first number, 3, and the blank line between the items puts each into
        // a paragraph.
        QTest::newRow("loose ordered list") << "3. x\n\n4. y" << "prose:<ol start=\"3\"><li><p>x</p></li><li><p>y</p></li></ol>";
        QTest::newRow("task list") << "- [ ] todo\n- [x] done" << QStringLiteral("prose:<ul><li>\u2610 todo</li><li>\u2611 done</li></ul>");
        // The colons in the second line set the alignment, which is repeated on each cell of the
        // column.
        QTest::newRow("table")
            << "| a | *b* | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |"
            << "table:<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\" style=\"border-collapse: collapse\"><tr><th align=\"left\">a</th><th align=\"center\"><i>b</i></th>"
               "<th align=\"right\">c</th></tr><tr><td align=\"left\">1</td><td align=\"center\">2</td><td align=\"right\">3</td></tr></table>";
        QTest::newRow("quote holding code") << "> said\n> ```js\n> x()\n> ```\n\nafter"
                                            << "quote{prose:<p>said</p> | code[js]:x()} | prose:<p>after</p>";
        // Tags in a paragraph are escaped in place. A block of HTML becomes one paragraph whose
        // style keeps the line breaks, since they would otherwise collapse into spaces.
        QTest::newRow("raw HTML shows literally")
            << "<b>bold</b> <img src=x onerror=y>\n\n<div>\n<script>x</script>\n</div>"
            << "prose:<p>&lt;b&gt;bold&lt;/b&gt; &lt;img src=x onerror=y&gt;</p> | "
               "prose:<p style=\"white-space:pre-wrap\">&lt;div&gt;\n&lt;script&gt;x&lt;/script&gt;\n&lt;/div&gt;</p>";
        QTest::newRow("only web and mail links")
            << "[x](javascript:alert(1)) [f](file:///etc/passwd) [y](https://e.org/?a=1&b=\"2\") <mailto:a@b.c> www.e.org ![pic](http://e.org/p.png)"
            << "prose:<p>x f <a href=\"https://e.org/?a=1&amp;b=&quot;2&quot;\">y</a> <a href=\"mailto:a@b.c\">mailto:a@b.c</a> "
               "<a href=\"http://www.e.org\">www.e.org</a> <a href=\"http://e.org/p.png\">pic</a></p>";
        QTest::newRow("rule between paragraphs") << "a\n\n---\n\nb" << "prose:<p>a</p> | rule | prose:<p>b</p>";
        // Neither fenced code nor a code span is searched for formulas, so the dollars come out as
        // typed.
        QTest::newRow("code without language, code span keeps dollars")
            << "```\nx = $a$ < 1\n```\n`$b$`" << "code[]:x = $a$ < 1 | prose:<p><code>$b$</code></p>";
        // Code is a block of its own, so the list is cut around it: the code carries indent 1, the
        // rest of the item follows in a list without markers to stay aligned, and the next list
        // starts at 2 to go on with the numbering.
        QTest::newRow("code inside a list goes on the list")
            << "1. Run:\n   ```sh\n   make\n   ```\n   then wait\n2. Done"
            << "prose:<ol start=\"1\"><li>Run:</li></ol> | code[sh]@1:make | "
               "prose:<ul style=\"list-style-type:none\"><li>then wait</li></ul><ol start=\"2\"><li>Done</li></ol>";
        // A display formula ends the prose before it and starts a new one after it. An inline
        // formula stays in its paragraph, shown as code when it has no image.
        QTest::newRow("display formula splits its paragraph")
            << "Before\n$$x^2$$\nafter $y$" << "prose:<p>Before</p> | math:x^2 | prose:<p>after <code>$y$</code></p>";
        // The underscores and stars would mean emphasis in Markdown; they survive because the
        // formula is taken out first.
        QTest::newRow("formula text is not Markdown") << "$a_1 * b_2 * c$" << "prose:<p><code>$a_1 * b_2 * c$</code></p>";
        QTest::newRow("escaped dollar") << "costs \\$5" << "prose:<p>costs $5</p>";
    }
    void markdownToBlocks()
    {
        QFETCH(QString, content);
        QFETCH(QString, blocks);
        QCOMPARE(test::describe(contentBlocks(content)), blocks);
    }

    void inlineFormulaImages()
    {
        RenderOptions options;
        // Returning std::nullopt says there is no image, and the formula then falls back to its
        // source shown as code.
        options.formulaImage = [](const Formula &f) -> std::optional<FormulaImage> {
            if (f.tex == "bad")
                return std::nullopt;
            return FormulaImage{"image://math/inline/" + f.tex, QSizeF(20.4, 30)};
        };
        // The width of 20.4 is written as 20, and the "<" of the TeX is escaped both in the
        // address and in the alternative text.
        QCOMPARE(test::describe(contentBlocks("a $x<y$ b $bad$", options)),
            "prose:<p>a <img src=\"image://math/inline/x&lt;y\" alt=\"x&lt;y\" width=\"20\" height=\"30\" "
            "style=\"vertical-align: middle\" /> b <code>$bad$</code></p>");
    }

    // Parsing a growing message piece by piece gives the same blocks as parsing it whole.
    void streamedParseMatchesWholeParse_data()
    {
        QTest::addColumn<QString>("content");
        // Several of these constructs change meaning as text arrives: "Setext" is a paragraph
        // until the line of equals signs turns it into a heading, and a table's first row is prose
        // until the line below it is there.
        QTest::newRow("mixed") << QStringLiteral(
            "# Plan\n\nFirst paragraph with $a^2$ and `code`.\nStill *the* same.\n\n- one\n- two\n\n  more of two\n"
            "- three\n\n1. Run:\n   ```sh\n   make $x$\n   ```\n2. Check\n\n| a | b |\n|---|---|\n| 1 | $c$ |\n| 2 | 3 |\n\n"
            "> quoted\n> > deeper\n\n$$\n\\sum_{i=1}^n i\n$$\n\nSetext\n===\n\n***\n\n```python\nprint(\"$5\")\n\n\nx = 1\n```\n"
            "<function name=\"echo\">{\"a\": 1}</function>\nLast words costing $5 and $10.");
        // The definitions come last but turn the brackets in the first paragraph into links, so
        // blocks parsed long before have to change.
        QTest::newRow("reference definitions") << QStringLiteral("See [the page][p] and [q].\n\nMore text.\n\n[p]: https://e.org\n[q]: http://f.org\n");
        // The fence stays open to the end, so the blank line and the dollars belong to the code.
        QTest::newRow("unclosed fence") << QStringLiteral("Intro\n\n```js\nlet a = 1;\n\nlet b = `$x$`;\n");
    }
    void streamedParseMatchesWholeParse()
    {
        QFETCH(QString, content);
        // One parser takes all the prefixes in turn, since what it keeps from one call to the next
        // is what is tested here.
        BlockParser parser;
        // Growing by one character cuts each construct at every possible place, such as between
        // the two dollars of a display formula.
        for (qsizetype end = 1; end <= content.size(); ++end) {
            const QString prefix = content.left(end);
            const auto &streamed = parser.parse(prefix);
            const QString whole = test::describe(contentBlocks(prefix));
            // Compared by hand so that the failure tells after how many characters the two differ
            // and shows both results.
            if (test::describe(streamed) != whole)
                QFAIL(qPrintable(QStringLiteral("after %1 characters:\n%2\n%3").arg(end).arg(test::describe(streamed), whole)));
        }
    }

    void onlyTheLastElementIsParsedAgain()
    {
        BlockParser parser;
        const QString text = QStringLiteral("# Title\n\n- a\n- b\n\nSome text");
        parser.parse(text);
        parser.parse(text + " goes on");
        // The heading and the list are kept: 17 of the 35 characters are parsed.
        QCOMPARE(parser.lastParsedLength(), QStringLiteral("Some text goes on").size());
        parser.parse(text + " goes on\n\nfine");
        // Parsing starts where the last element of the previous call began, so the finished
        // paragraph is read once more together with the new one, 23 characters in all.
        QCOMPARE(parser.lastParsedLength(), QStringLiteral("Some text goes on\n\nfine").size());
        // An edit before the last element, or a link reference definition anywhere, parses it all.
        parser.parse("# Titles" + text.mid(7));
        // mid(7) drops "# Title", so the new text is one character longer than the old and is
        // parsed from its start.
        QCOMPARE(parser.lastParsedLength(), text.size() + 1);
        parser.parse(text + "\n\n[a]: https://e.org");
        parser.parse(text + "\n\n[a]: https://e.org\n\nmore");
        // The definition with its blank line adds 20 characters and the new paragraph 6. All of it
        // is parsed although only the end grew, because a definition may change links anywhere.
        QCOMPARE(parser.lastParsedLength(), text.size() + 26);
    }

    // A formula whose image comes after its block was kept is drawn from then on, parsing again
    // from that block rather than the whole message.
    void formulaImageArrivingLaterReparsesFromItsBlock()
    {
        // The function below holds this set by reference, so adding a name later makes its image
        // available; the set therefore has to outlive the parser that calls the function.
        QSet<QString> ready;
        RenderOptions options;
        options.formulaImage = [&ready](const Formula &f) -> std::optional<FormulaImage> {
            if (!ready.contains(f.tex))
                return std::nullopt;
            return FormulaImage{"image://math/inline/" + f.tex, QSizeF(10, 10)};
        };
        BlockParser parser(options);
        const QString title = QStringLiteral("# Title\n\n");
        const QString text = title + QStringLiteral("About $a$.\n\nPlain.\n\nMore $b$.\n\nLast");
        // Growing the text one character at a time makes each paragraph the last element for a
        // while, so the earlier ones are kept with their formulas still lacking images.
        for (qsizetype end = title.size() + 1; end <= text.size(); ++end)
            parser.parse(text.left(end));
        ready << "b";
        parser.retryFormulas();
        QCOMPARE(test::describe(parser.parse(text + " one")), test::describe(contentBlocks(text + " one", options)));
        // The comparison above would also hold if both sides lacked the image, so its presence is
        // checked separately.
        QVERIFY(test::describe(parser.blocks()).contains("image://math/inline/b"));
        // Only "b" has its image now, yet parsing goes back to the paragraph with "a", the first
        // block whose formula still lacks one: 39 of 48 characters, everything but the title.
        QCOMPARE(parser.lastParsedLength(), text.size() + 4 - title.size());
        // The one block kept is the heading.
        QCOMPARE(parser.keptBlocks(), size_t(1));
        // Without new images only the last element is parsed again.
        parser.parse(text + " two");
        QCOMPARE(parser.lastParsedLength(), QStringLiteral("Last two").size());
        ready << "a";
        parser.retryFormulas();
        QCOMPARE(test::describe(parser.parse(text + " two")), test::describe(contentBlocks(text + " two", options)));
        QVERIFY(test::describe(parser.blocks()).contains("image://math/inline/a"));
        // The paragraph with "a" is again the first to lack an image, so the length is the same 39
        // as before.
        QCOMPARE(parser.lastParsedLength(), text.size() + 4 - title.size());
        // Every formula has its image: nothing to parse again.
        parser.retryFormulas();
        parser.parse(text + " two!");
        QCOMPARE(parser.lastParsedLength(), QStringLiteral("Last two!").size());
    }
};

TESSARY_TEST_CLASS(ContentBlocksTest)
#include "contentblockstest.moc"
