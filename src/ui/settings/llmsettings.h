#pragma once

// LlmSettings: the LlmController as the settings screen sees it. As a list model it holds one
// row per configuration (title, model, whether it carries the selected model); its methods send
// AddLlm, SelectLlm and ClearLlms. It also offers what the Add LLM sheet chooses from: the
// providers, the catalogue's models, each provider's default address and the models the
// provider's own service lists, loaded in the background. API keys never leave it.

#include "llm/llmcontroller.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QNetworkAccessManager;

namespace tessary::ui {

class LlmSettings : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QStringList providers READ providers CONSTANT)
    Q_PROPERTY(QStringList listedModels READ listedModels NOTIFY listedModelsChanged)
    Q_PROPERTY(bool listingModels READ isListingModels NOTIFY listingModelsChanged)
public:
    enum Role { TitleRole = Qt::UserRole + 1, ModelRole, SelectedRole };

    // `network` carries the model listings and must outlive this object.
    LlmSettings(LlmController *controller, QNetworkAccessManager *network, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QStringList providers() const;
    QStringList listedModels() const { return m_listedModels; }
    bool isListingModels() const { return m_listing > 0; }

    // The configuration exactly as typed; empty texts stay empty texts.
    Q_INVOKABLE void add(const QString &provider, const QString &model, const QString &apiKey, const QString &url);
    Q_INVOKABLE void select(int row);
    Q_INVOKABLE void clear();

    Q_INVOKABLE QStringList catalogueModels(const QString &provider) const;
    Q_INVOKABLE QString defaultUrl(const QString &provider) const;
    // Replaces the listed models with what the provider's service lists for this key and
    // address; a listing that fails leaves the list empty (the model can still be typed).
    Q_INVOKABLE void listModels(const QString &provider, const QString &apiKey, const QString &url);

Q_SIGNALS:
    void listedModelsChanged();
    void listingModelsChanged();

private:
    QCoro::Task<> doListModels(quint64 generation, QString provider, QString apiKey, QString url);
    void setListedModels(QStringList models);

    QPointer<LlmController> m_controller;
    QNetworkAccessManager *m_network;
    std::vector<LlmConfig> m_rows;
    QStringList m_listedModels;
    quint64 m_generation = 0;
    int m_listing = 0;
};

} // namespace tessary::ui
