#pragma once

// McpSettings: the McpController as the settings screen sees it. As a list model it holds one
// row per running server (name, number of tools); `loading` mirrors the controller's, and every
// newly published error message is announced once through errorPublished. Its methods send
// StartMcpServers (the whole configured map with one server added or replaced) and
// ClearMcpServers.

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
public:
    enum Role { NameRole = Qt::UserRole + 1, ToolCountRole };

    explicit McpSettings(mcp::McpController *controller, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isLoading() const { return m_loading; }

    // One server's configuration: "args" is `arguments` split at every comma, untrimmed (an
    // empty text gives one empty argument); "env" the variables in the given order; for an
    // HTTP URL "headers", when there are any, in the given order.
    static Json serverEntry(const QString &command, const QString &arguments, const QStringList &envNames,
                            const QStringList &envValues, const QStringList &headerNames = {},
                            const QStringList &headerValues = {});

    // Sends StartMcpServers with every configured server and this one (replacing one of the
    // same name). `envNames` and `envValues` pair up by position, as do the headers'.
    Q_INVOKABLE void addServer(const QString &name, const QString &command, const QString &arguments,
                               const QStringList &envNames, const QStringList &envValues,
                               const QStringList &headerNames = {}, const QStringList &headerValues = {});

    // Whether `command` is a server's HTTP URL (which takes headers) rather than a command line.
    Q_INVOKABLE static bool isHttpUrl(const QString &command);
    // Whether this header can be sent as it is.
    Q_INVOKABLE static bool isUsableHeader(const QString &name, const QString &value);
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void loadingChanged();
    void errorPublished(const QString &message);

private:
    void onStateChanged();

    QPointer<mcp::McpController> m_controller;
    QList<QPair<QString, int>> m_rows;
    bool m_loading = false;
    QString m_lastError;
};

} // namespace tessary::ui
