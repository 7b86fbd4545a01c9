// Runs tst_toolaccessdialog.qml with a fixture that puts tool calls to a real DialogToolApprover
// and records the answers each call got.
#include "support/accessibility.h"
#include "ui/toolaccess/dialogtoolapprover.h"
#include "ui/assets/bundledfonts.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Tessary_Ui_ToolAccessPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_AssetsPlugin)

using namespace tessary;
using namespace tessary::ui;

class ApprovalFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(tessary::ui::DialogToolApprover *approver READ approver CONSTANT)
    // One entry per request made: "" while it waits, then Allow, AllowInConversation,
    // AllowAlways, Deny, NoAnswer or CannotShow.
    Q_PROPERTY(QStringList answers READ answers NOTIFY answersChanged)
    // One entry per request: the edited arguments it was answered with, as compact JSON; "" when none.
    Q_PROPERTY(QStringList editedArguments READ editedArguments NOTIFY answersChanged)
public:
    DialogToolApprover *approver() { return &m_approver; }
    QStringList answers() const { return m_answers; }
    QStringList editedArguments() const { return m_edited; }

    Q_INVOKABLE void attach(QQuickItem *item) { m_approver.setWindow(item ? item->window() : nullptr); }

    // Puts one call to the approver; `arguments` and `inputSchema` are JSON text. Returns the
    // request's index.
    Q_INVOKABLE int request(const QString &server, const QString &tool, const QString &arguments,
                            const QString &inputSchema = QStringLiteral("null"))
    {
        const int index = int(m_answers.size());
        m_answers.append(QString());
        m_edited.append(QString());
        m_tokens.emplace_back();
        ToolApprovalRequest request{server, tool, Json::parse(arguments.toStdString()), Json::parse(inputSchema.toStdString())};
        wait(std::move(request), m_tokens.back(), index);
        return index;
    }

    Q_INVOKABLE void cancel(int index) { m_tokens.at(size_t(index)).cancel(); }

    // Presses `item` as a screen reader would, through its accessibility interface.
    Q_INVOKABLE bool pressAction(QObject *item) const { return tessary::test::pressAccessibleAction(item); }

    // Ends every open request and forgets the answers, between test functions.
    Q_INVOKABLE void reset()
    {
        for (const CancellationToken &token : m_tokens)
            token.cancel();
        m_tokens.clear();
        m_answers.clear();
        m_edited.clear();
        Q_EMIT answersChanged();
    }

Q_SIGNALS:
    void answersChanged();

private:
    QCoro::Task<> wait(ToolApprovalRequest request, CancellationToken token, int index)
    {
        const ToolApprovalAnswer answer = co_await m_approver.approve(std::move(request), token);
        if (index >= m_answers.size())
            co_return; // reset meanwhile
        static const char *const names[] = {"Allow", "AllowInConversation", "AllowAlways", "Deny", "NoAnswer", "CannotShow"};
        m_answers[index] = QString::fromLatin1(names[int(answer.approval)]);
        if (answer.editedArguments)
            m_edited[index] = compactJson(*answer.editedArguments);
        Q_EMIT answersChanged();
    }

    DialogToolApprover m_approver;
    std::vector<CancellationToken> m_tokens;
    QStringList m_answers;
    QStringList m_edited;
};

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() { registerBundledFonts(); }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        qmlRegisterSingletonInstance("Tessary.Test", 1, 0, "Fixture", &m_fixture);
    }

private:
    ApprovalFixture m_fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(toolaccessdialog, Setup)

#include "tst_toolaccessdialog.moc"
