#include "llmsettings.h"

#include "base/errors.h"
#include "llm/modellisting.h"

#include <QLoggingCategory>

namespace tessary::ui {

namespace {
const QString NotAvailable = QStringLiteral("N/A");
}

LlmSettings::LlmSettings(LlmController *controller, QNetworkAccessManager *network, QObject *parent)
    : QAbstractListModel(parent)
    , m_controller(controller)
    , m_network(network)
    , m_rows(controller->state().configs)
{
    connect(controller, &LlmController::stateChanged, this, [this] {
        // A handful of rows: rebuilt whole, also when only the selection moved.
        beginResetModel();
        m_rows = m_controller ? m_controller->state().configs : std::vector<LlmConfig>{};
        endResetModel();
    });
}

int LlmSettings::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LlmSettings::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const LlmConfig &config = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return config.name.value_or(NotAvailable);
    case ModelRole:
        return config.model.value_or(NotAvailable);
    case SelectedRole:
        // Every row with the selected model carries the mark, as the chat screen names models.
        return m_controller && config.model == m_controller->state().selected.model;
    }
    return {};
}

QHash<int, QByteArray> LlmSettings::roleNames() const
{
    return {{TitleRole, "configName"}, {ModelRole, "configModel"}, {SelectedRole, "isSelected"}};
}

QStringList LlmSettings::providers() const
{
    QStringList names;
    for (const LLMProvider provider : allProviders())
        names.append(providerName(provider));
    return names;
}

void LlmSettings::add(const QString &provider, const QString &model, const QString &apiKey, const QString &url)
{
    if (!m_controller)
        return;
    m_controller->send(AddLlm{LlmConfig{provider, model, provider, apiKey, url}});
}

void LlmSettings::select(int row)
{
    if (m_controller && row >= 0 && row < int(m_rows.size()))
        m_controller->send(SelectLlm{m_rows[size_t(row)]});
}

void LlmSettings::clear()
{
    if (m_controller)
        m_controller->send(ClearLlms{});
}

QStringList LlmSettings::catalogueModels(const QString &provider) const
{
    return modelCatalogue().value(provider);
}

QString LlmSettings::defaultUrl(const QString &provider) const
{
    const auto known = providerFromName(provider);
    return known ? defaultBaseUrl(*known) : QString();
}

void LlmSettings::listModels(const QString &provider, const QString &apiKey, const QString &url)
{
    const quint64 generation = ++m_generation;
    setListedModels({});
    if (!m_network || !providerFromName(provider))
        return;
    doListModels(generation, provider, apiKey, url);
}

QCoro::Task<> LlmSettings::doListModels(quint64 generation, QString provider, QString apiKey, QString url)
{
    QPointer<LlmSettings> self(this);
    ++m_listing;
    if (m_listing == 1)
        Q_EMIT listingModelsChanged();
    QStringList models;
    try {
        models = co_await listProviderModels(m_network, *providerFromName(provider), url, apiKey);
    } catch (const Error &) {
        // Quietly: the model field still takes any typed name. The failure was logged without
        // the key by the listing itself.
    }
    if (!self)
        co_return;
    if (--m_listing == 0)
        Q_EMIT listingModelsChanged();
    if (generation == m_generation)
        setListedModels(models);
}

void LlmSettings::setListedModels(QStringList models)
{
    if (models == m_listedModels)
        return;
    m_listedModels = std::move(models);
    Q_EMIT listedModelsChanged();
}

} // namespace tessary::ui
