// Runs tst_elicitationdialog.qml with a fixture that connects a real DialogElicitor to the
// reference MCP server (stdio), calls its tools and records what they answered, and that can put
// questions to the elicitor directly and record the answers.
#include "peers.h"
#include "support/coroutinetest.h"
#include "ui/assets/bundledfonts.h"
#include "ui/elicitation/dialogelicitor.h"

#include "mcp/mcpcontroller.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Tessary_Ui_ElicitationPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_AssetsPlugin)

using namespace tessary;
using namespace tessary::mcp;
using namespace tessary::ui;

class ElicitationFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(tessary::ui::DialogElicitor *elicitor READ elicitor CONSTANT)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    // What the last tool call answered (its text items joined), "cancelled" when it was stopped,
    // or the failure; "" while it runs.
    Q_PROPERTY(QString result READ result NOTIFY changed)
    // One entry per question put with ask(): "" while it waits, then "accept <content JSON>",
    // "decline" or "cancel".
    Q_PROPERTY(QStringList answers READ answers NOTIFY changed)
    // The addresses the elicitor had opened.
    Q_PROPERTY(QStringList opened READ opened NOTIFY changed)
public:
    ElicitationFixture()
    {
        m_elicitor.setOpener([this](const QUrl &url) {
            m_opened.append(url.toString(QUrl::FullyEncoded));
            Q_EMIT changed();
            return m_openerWorks;
        });
    }

    DialogElicitor *elicitor() { return &m_elicitor; }
    bool connected() const { return m_client != nullptr; }
    QString result() const { return m_result; }
    QStringList answers() const { return m_answers; }
    QStringList opened() const { return m_opened; }

    Q_INVOKABLE void attach(QQuickItem *item) { m_elicitor.setWindow(item ? item->window() : nullptr); }
    Q_INVOKABLE void setOpenerWorks(bool works) { m_openerWorks = works; }

    // Starts the reference server once, with the elicitor answering its questions.
    Q_INVOKABLE void connectServer()
    {
        if (m_client || m_connecting)
            return;
        m_connecting = true;
        [](ElicitationFixture *self) -> QCoro::Task<> {
            McpClientSettings settings;
            // The frame hands its elicitor over the same way: owned elsewhere.
            settings.elicitor = std::shared_ptr<Elicitor>(&self->m_elicitor, [](Elicitor *) {});
            Json json = test::everythingJson();
            json["name"] = "everything";
            try {
                self->m_client = co_await openMcpClient(McpServerConfig::fromJson(json), settings);
            } catch (const Error &e) {
                self->m_result = e.message();
            }
            Q_EMIT self->changed();
        }(this);
    }

    Q_INVOKABLE void call(const QString &tool)
    {
        m_result.clear();
        m_stop = CancellationToken();
        Q_EMIT changed();
        [](ElicitationFixture *self, McpClientPtr client, QString tool, CancellationToken stop) -> QCoro::Task<> {
            QString text;
            try {
                const JsonRpcMessage response = co_await client->callTool(Json::object(), tool, stop);
                for (const Json &item : response.result.value("content", Json::array()))
                    text += toQString(item.value("text", std::string())) + QLatin1Char('\n');
            } catch (const CancelledError &) {
                text = QStringLiteral("cancelled");
            } catch (const Error &e) {
                text = e.message();
            }
            self->m_result = text;
            Q_EMIT self->changed();
        }(this, m_client, tool, m_stop);
    }

    // Stops the running call, as the chat's Stop does.
    Q_INVOKABLE void stop() { m_stop.cancel(); }

    // Puts a form question (`schema` is the requested schema's JSON) or, with `url` set, an
    // address to the elicitor; returns its index in `answers`.
    Q_INVOKABLE int ask(const QString &server, const QString &message, const QString &schema, const QString &url = {},
        const QString &elicitationId = {})
    {
        ElicitationRequest request;
        request.server = server;
        request.message = message;
        if (url.isEmpty()) {
            request.form = ElicitationForm::fromSchema(Json::parse(schema.toStdString()));
        } else {
            request.mode = ElicitationRequest::Mode::Url;
            request.url = QUrl(url);
            request.elicitationId = elicitationId;
        }
        const int index = int(m_answers.size());
        m_answers.append(QString());
        m_tokens.emplace_back();
        [](ElicitationFixture *self, ElicitationRequest request, CancellationToken token, int index) -> QCoro::Task<> {
            const ElicitationAnswer answer = co_await self->m_elicitor.elicit(std::move(request), token);
            if (index >= self->m_answers.size())
                co_return; // reset meanwhile
            QString text = QString::fromLatin1(ElicitationAnswer::actionName(answer.action));
            if (answer.action == ElicitationAnswer::Action::Accept && !answer.content.is_null())
                text += QLatin1Char(' ') + compactJson(answer.content);
            self->m_answers[index] = text;
            Q_EMIT self->changed();
        }(this, std::move(request), m_tokens.back(), index);
        return index;
    }

    Q_INVOKABLE void cancelAsked(int index) { m_tokens.at(size_t(index)).cancel(); }
    Q_INVOKABLE void complete(const QString &server, const QString &id) { m_elicitor.completed(server, id); }

    Q_INVOKABLE void reset()
    {
        for (const CancellationToken &token : m_tokens)
            token.cancel();
        m_stop.cancel();
        m_tokens.clear();
        m_answers.clear();
        m_opened.clear();
        m_openerWorks = true;
        Q_EMIT changed();
    }

    ~ElicitationFixture() override
    {
        if (m_client)
            test::runTask(m_client->disconnect());
    }

Q_SIGNALS:
    void changed();

private:
    DialogElicitor m_elicitor;
    McpClientPtr m_client;
    bool m_connecting = false;
    CancellationToken m_stop;
    QString m_result;
    std::vector<CancellationToken> m_tokens;
    QStringList m_answers;
    QStringList m_opened;
    bool m_openerWorks = true;
};

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable()
    {
        registerBundledFonts();
        m_fixture = std::make_unique<ElicitationFixture>();
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        qmlRegisterSingletonInstance("Tessary.Test", 1, 0, "Fixture", m_fixture.get());
    }
    void cleanupTestCase() { m_fixture.reset(); }

private:
    std::unique_ptr<ElicitationFixture> m_fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(elicitationdialog, Setup)

#include "tst_elicitationdialog.moc"
