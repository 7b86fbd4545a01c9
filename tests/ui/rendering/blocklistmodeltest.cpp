/*
 * Checks how a block list model turns Markdown into rows and how few rows it touches when the
 * content changes. A test sets some content, attaches a ChangeLog, sets the next content and
 * compares the logged signals as short strings. The interval between parses is set to zero where
 * changes should show at once, and to 30 milliseconds where the waiting itself is tested. Quotes
 * are covered through the nested model that their row hands out.
 */
#include "ui/rendering/blocklistmodel.h"
#include "support/testmain.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace tessary;
using namespace tessary::ui;

namespace {

// Every model signal of one change, in a form tests compare.
class ChangeLog : public QObject
{
public:
    // The log is the context object of the connections, so they end when it is destroyed. Lambdas
    // need no slots, which is why the class does without Q_OBJECT.
    explicit ChangeLog(QAbstractItemModel *model)
    {
        // Ranges are written "first-last" with both ends included, so a single row 1 reads
        // "changed 1-1".
        connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
            entries << QStringLiteral("changed %1-%2").arg(from.row()).arg(to.row());
        });
        connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int from, int to) {
            entries << QStringLiteral("inserted %1-%2").arg(from).arg(to);
        });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int from, int to) {
            entries << QStringLiteral("removed %1-%2").arg(from).arg(to);
        });
        // A reset gets its own word, so a test that expects row changes fails if the model resets
        // instead.
        connect(model, &QAbstractItemModel::modelReset, this, [this] { entries << QStringLiteral("reset"); });
    }
    // Hands over the entries and leaves the list empty, so the next call returns only what came
    // after this one.
    QStringList take() { return std::exchange(entries, {}); }
    QStringList entries;
};

} // namespace

// A slot ending in _data fills the table for the test of the same name, which then runs once for
// each row.
class BlockListModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyChangedBlocksAreTouched_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("changes");
        // The heading is row 0 and stays untouched; only the paragraph on row 1 is reported.
        QTest::newRow("appended text changes the last block") << "# T\n\npara" << "# T\n\npara graph" << QStringList{"changed 1-1"};
        QTest::newRow("a new paragraph is inserted") << "# T\n\npara" << "# T\n\npara\n\nnext" << QStringList{"inserted 2-2"};
        // A row does not change its kind in place: the paragraph leaves and the table comes in at
        // the same position.
        QTest::newRow("a paragraph turning into a table is replaced")
            << "intro\n\n| a | b |" << "intro\n\n| a | b |\n|---|---|"
            << QStringList{"removed 1-1", "inserted 1-1"};
        // A fence that is still open already makes a code block, so a new line of code just
        // changes row 1.
        QTest::newRow("a code block growing") << "x\n\n```py\nprint(1)" << "x\n\n```py\nprint(1)\nprint(2)"
                                              << QStringList{"changed 1-1"};
        // Closing the fence leaves the code's text as it was, so row 1 is silent and only "ok"
        // arrives as row 2.
        QTest::newRow("a closed fence and text after it") << "x\n\n```py\nprint(1)" << "x\n\n```py\nprint(1)\n```\nok"
                                                         << QStringList{"inserted 2-2"};
        // Rows 1 and 2 go in one signal, not one each.
        QTest::newRow("shorter content drops blocks") << "a\n\nb\n\nc" << "a" << QStringList{"removed 1-2"};
        QTest::newRow("same content, no signal") << "a\n\nb" << "a\n\nb" << QStringList{};
    }
    void onlyChangedBlocksAreTouched()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, changes);
        BlockListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setInterval(std::chrono::milliseconds(0));
        model.setContent(before);
        // Attached after the first content is in, so the rows created by that are not logged.
        ChangeLog log(&model);
        model.setContent(after);
        model.flush();
        QCOMPARE(log.take(), changes);
    }

    // A quote is one row of the outer model, and its blocks are rows of a model of its own. A
    // change inside the quote must reach only the inner one.
    void quoteKeepsItsChildModel()
    {
        BlockListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setInterval(std::chrono::milliseconds(0));
        model.setContent("> first\n>\n> ```\n> x");
        QCOMPARE(model.rowCount(), 1);
        // The role gives the nested model as a QObject pointer, so it has to be cast back; the
        // cast yields null if the object is of another type.
        auto *children = qobject_cast<BlockListModel *>(model.data(model.index(0), BlockListModel::BlocksRole).value<QObject *>());
        QVERIFY(children);
        // The outer tester does not look at the rows of the nested model, so that gets its own.
        QAbstractItemModelTester childTester(children, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(children->rowCount(), 2);
        ChangeLog outer(&model);
        ChangeLog inner(children);
        model.setContent("> first\n>\n> ```\n> x\n> y");
        QCOMPARE(outer.take(), QStringList{});
        // Inner row 0 is the paragraph and row 1 the code, which grows from "x" to "x\ny".
        QCOMPARE(inner.take(), QStringList{"changed 1-1"});
        QCOMPARE(children->data(children->index(1), BlockListModel::SourceRole).toString(), "x\ny");
        // The object has to stay the same, or anything holding the pointer, as the inner log does,
        // would go on watching a model the row no longer shows.
        QCOMPARE(model.data(model.index(0), BlockListModel::BlocksRole).value<QObject *>(), children);
    }

    void reparsesAtMostOncePerInterval()
    {
        BlockListModel model;
        QSignalSpy parsed(&model, &BlockListModel::parsed);
        model.setInterval(std::chrono::milliseconds(30));
        QString content = QStringLiteral("start");
        model.setContent(content); // the first change is shown at once
        QCOMPARE(parsed.count(), 1);
        for (int i = 0; i < 20; ++i) {
            content += QStringLiteral("\n\npiece %1").arg(i);
            model.setContent(content);
        }
        // The loop above never returns to the event loop, so nothing driven by a timer can run
        // before these checks; the model still shows just "start".
        QCOMPARE(parsed.count(), 1);
        QCOMPARE(model.rowCount(), 1);
        // Runs the event loop until the second parse has come. That one parse covers all twenty
        // changes.
        QTRY_COMPARE(parsed.count(), 2);
        // "start" and pieces 0 to 19 make 21 rows, so the last piece is at row 20.
        QCOMPARE(model.rowCount(), 21);
        QCOMPARE(model.data(model.index(20), BlockListModel::HtmlRole).toString(), "<p>piece 19</p>");
    }

    void rolesOfEachKind()
    {
        BlockListModel model;
        // No interval is set here: the first content is shown at once, so the rows can be read
        // straight away.
        model.setContent("para\n\n```cpp\nint x;\n```\n\n$$e=mc^2$$\n\n---\n\n|a|\n|-|\n|1|");
        QCOMPARE(model.rowCount(), 5);
        const auto role = [&](int row, int r) { return model.data(model.index(row), r); };
        QCOMPARE(role(0, BlockListModel::KindRole).toInt(), int(BlockKind::Prose));
        QCOMPARE(role(1, BlockListModel::KindRole).toInt(), int(BlockKind::Code));
        QCOMPARE(role(1, BlockListModel::LanguageRole).toString(), "cpp");
        // The source leaves out the fence lines and the line end before the closing one; for the
        // formula below it leaves out the dollars.
        QCOMPARE(role(1, BlockListModel::SourceRole).toString(), "int x;");
        QCOMPARE(role(2, BlockListModel::KindRole).toInt(), int(BlockKind::Math));
        QCOMPARE(role(2, BlockListModel::SourceRole).toString(), "e=mc^2");
        QCOMPARE(role(3, BlockListModel::KindRole).toInt(), int(BlockKind::Rule));
        QCOMPARE(role(4, BlockListModel::KindRole).toInt(), int(BlockKind::Table));
    }
};

TESSARY_TEST_CLASS(BlockListModelTest)
#include "blocklistmodeltest.moc"
