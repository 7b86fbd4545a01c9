#pragma once

// McpSettings: the McpController as the settings screen sees it. As a list model it holds one
// row per configured server, in configuration order: its name, whether it is starting, running,
// failed, waiting for a sign-in or for the browser during one, whether it is signed in, its
// number of tools, and for a failure a readable reason (one line) with the rest under details.
// `loading` mirrors the controller's, and every newly published error message is announced once
// through errorPublished, with the first server in it that waits for a sign-in. The server being added or edited is `draft`, made
// anew on each opening of the sheet. Its methods add the draft (StartMcpServers with the whole
// configured map), retry or remove one server, and clear all of them with a way back. Each row
// also says whether the server is switched on and lists its tools with their switches; servers
// are imported from pasted text (previewed first) and exported.

#include "mcpserverdraft.h"

#include "llm/llmcontroller.h"
#include "llm/tooltokens.h"
#include "mcp/mcpcontroller.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace tessary::ui {

class McpSettings : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(tessary::ui::McpServerDraft *draft READ draft NOTIFY draftChanged)
    Q_PROPERTY(bool canUndoClear READ canUndoClear NOTIFY canUndoClearChanged)
    // What the token figures mean, for their tooltips.
    Q_PROPERTY(QString tokensHint READ tokensHint CONSTANT)
public:
    // TokensRole: what the server's tools that are switched on take of each request ("≈ 1,234
    // tokens"); empty until every one of them is counted. HeavyNoteRole: why the figure is
    // marked, when those tools take more than their share of the selected model's context.
    enum Role { NameRole = Qt::UserRole + 1, ToolCountRole, StatusRole, ReasonRole, DetailsRole, SignedInRole, OnRole, ToolsRole, TokensRole, HeavyNoteRole };

    // `llms`, when given, names the selected model whose context the figures are held against.
    explicit McpSettings(mcp::McpController *controller, LlmController *llms = nullptr, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isLoading() const { return m_loading; }
    McpServerDraft *draft() const { return m_draft; }
    bool canUndoClear() const { return m_cleared.has_value(); }
    QString tokensHint() const { return ToolTokens::figureHint(); }

    // A failure as the user reads it: the first line without the error kind's prefix, and what
    // follows (a server's standard error) without stack frames.
    struct Reason
    {
        QString summary;
        QString details;
    };
    static Reason readable(const QString &errorText);

    // A new, empty draft; or one filled from the configured server `name` to edit it.
    Q_INVOKABLE void newDraft();
    Q_INVOKABLE void editDraft(const QString &name);
    // Sends StartMcpServers with every configured server and the draft's (replacing one of the
    // same name in its place; an edited server that was renamed gives up its old name), then
    // makes a new, empty draft. False, and nothing sent, while the draft has a problem.
    Q_INVOKABLE bool addDraft();

    Q_INVOKABLE void retry(const QString &name);
    Q_INVOKABLE void remove(const QString &name);
    // Signs in to the server (its sign-in page opens in the browser when it asks for one), stops
    // a sign-in waiting for the browser, or signs out (its tokens forgotten).
    Q_INVOKABLE void signIn(const QString &name);
    Q_INVOKABLE void cancelSignIn(const QString &name);
    Q_INVOKABLE void signOut(const QString &name);
    // Forgets every server; undoClear() configures them again until the next change.
    Q_INVOKABLE void clear();
    Q_INVOKABLE void undoClear();

    // Switches a server or one of its tools on or off; starts a server again.
    Q_INVOKABLE void setServerOn(const QString &name, bool on);
    Q_INVOKABLE void setToolOn(const QString &server, const QString &tool, bool on);
    Q_INVOKABLE void restart(const QString &name);

    // What importing `text` would do, changing nothing: {error, servers: [{name, outcome ("new",
    // "replaces" or "refused"), reason}], notes, placeholders, canApply}.
    Q_INVOKABLE QVariantMap previewImport(const QString &text) const;
    // Imports every server of `text` with its placeholders filled from `values` (name -> text);
    // the reason when nothing was imported, else empty.
    Q_INVOKABLE QString importServers(const QString &text, const QVariantMap &values);
    // The configured servers as text for other clients; env and header values left out unless
    // `includeSecrets`.
    Q_INVOKABLE QString exportServers(bool includeSecrets) const;
    Q_INVOKABLE void copyText(const QString &text) const;

Q_SIGNALS:
    void loadingChanged();
    void draftChanged();
    void canUndoClearChanged();
    // `signInServer`: the first server named in the message that waits for a sign-in; empty when
    // none does.
    void errorPublished(const QString &message, const QString &signInServer);

private:
    struct Row
    {
        QString name;
        int toolCount = 0;
        mcp::ServerPhase status = mcp::ServerPhase::Starting;
        QString error;
        bool signedIn = false;
        bool on = true;
        QVariantList tools; // {name, description, on, tokens} for each tool the server listed
        QString tokens;
        bool heavy = false;
        bool operator==(const Row &) const = default;
    };

    void onStateChanged();
    void setDraft(McpServerDraft *draft);
    void forgetCleared();

    QPointer<mcp::McpController> m_controller;
    QPointer<LlmController> m_llms;
    QList<Row> m_rows;
    bool m_loading = false;
    QString m_lastError;
    McpServerDraft *m_draft = nullptr;
    std::optional<Json> m_cleared;
    ToolTokens m_tokens;
};

// The core's server phases in QML: ServerPhase.Starting, ServerPhase.Running, ... (a type of
// our own extended by the core's namespace, as for the theme modes).
class ServerPhaseForeign : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ServerPhase)
    QML_UNCREATABLE("holds the server phases")
    QML_EXTENDED_NAMESPACE(tessary::mcp::serverphases)
};

} // namespace tessary::ui
