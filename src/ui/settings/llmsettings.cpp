/*
 * Mirrors the controller's configurations as list rows and turns calls from the settings screen
 * into messages to that controller. The rows are a copy replaced on each stateChanged, so select,
 * remove and addDraft leave them alone and the view follows the next state. clear() keeps the
 * earlier state in m_cleared for undoClear() to replay, until a state with configurations arrives.
 */
#include "llmsettings.h"

namespace tessary::ui {

namespace {
const QString NotAvailable = QStringLiteral("N/A");
}

// The controller must not be null here, as its state is read at once for the first rows.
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
        if (!m_rows.empty())
            forgetCleared(); // something new was configured: the cleared list is not coming back
    });
    newDraft();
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

void LlmSettings::setDraft(LlmDraft *draft)
{
    // Deletion waits for the event loop, so bindings still reading the old draft stay valid until
    // draftChanged moves them on.
    if (m_draft)
        m_draft->deleteLater();
    m_draft = draft;
    Q_EMIT draftChanged();
}

void LlmSettings::newDraft()
{
    setDraft(new LlmDraft(m_network, this));
}

void LlmSettings::editDraft(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return newDraft();
    setDraft(new LlmDraft(m_network, m_rows[size_t(row)], this));
}

bool LlmSettings::addDraft()
{
    // m_controller is a QPointer and reads null once the controller is destroyed.
    if (!m_controller || !m_draft || !m_draft->problem().isEmpty())
        return false;
    if (m_draft->original())
        m_controller->send(ReplaceLlm{*m_draft->original(), m_draft->config()});
    else
        m_controller->send(AddLlm{m_draft->config()});
    newDraft();
    return true;
}

void LlmSettings::select(int row)
{
    if (m_controller && row >= 0 && row < int(m_rows.size()))
        m_controller->send(SelectLlm{m_rows[size_t(row)]});
}

void LlmSettings::remove(int row)
{
    if (m_controller && row >= 0 && row < int(m_rows.size()))
        m_controller->send(RemoveLlm{m_rows[size_t(row)]});
}

void LlmSettings::clear()
{
    if (!m_controller)
        return;
    // Copied before the send, since the state no longer holds the list afterwards. Clearing an
    // empty list leaves an earlier copy in place, still undoable.
    const LlmState cleared = m_controller->state();
    m_controller->send(ClearLlms{});
    if (!cleared.configs.empty()) {
        m_cleared = cleared;
        Q_EMIT canUndoClearChanged();
    }
}

void LlmSettings::undoClear()
{
    if (!m_controller || !m_cleared)
        return;
    // Taken out before the sends: a second call then does nothing, and the states that follow find
    // nothing left to forget.
    const LlmState cleared = *std::exchange(m_cleared, std::nullopt);
    Q_EMIT canUndoClearChanged();
    // Each one added back in its order, then the one that was selected selected again.
    for (const LlmConfig &config : cleared.configs)
        m_controller->send(AddLlm{config});
    m_controller->send(SelectLlm{cleared.selected});
}

void LlmSettings::forgetCleared()
{
    if (!m_cleared)
        return;
    m_cleared.reset();
    Q_EMIT canUndoClearChanged();
}

} // namespace tessary::ui
