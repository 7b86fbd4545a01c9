#pragma once

// LlmSettings: the LlmController as the settings screen sees it. As a list model it holds one
// row per configuration (title, model, whether it carries the selected model). The model being
// added or edited is `draft`, made anew on each opening of the sheet. Its methods add the
// draft (AddLlm, or ReplaceLlm for an edit), select or remove one configuration, and clear all
// of them with a way back. API keys never leave it but through the draft being edited.

#include "llmdraft.h"

#include "llm/llmcontroller.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QNetworkAccessManager;

namespace tessary::ui {

class LlmSettings : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(tessary::ui::LlmDraft *draft READ draft NOTIFY draftChanged)
    Q_PROPERTY(bool canUndoClear READ canUndoClear NOTIFY canUndoClearChanged)
public:
    enum Role { TitleRole = Qt::UserRole + 1, ModelRole, SelectedRole };

    // `network` carries the model listings and must outlive this object.
    LlmSettings(LlmController *controller, QNetworkAccessManager *network, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    LlmDraft *draft() const { return m_draft; }
    bool canUndoClear() const { return m_cleared.has_value(); }

    // A new, empty draft; or one filled from the configuration in `row`, to edit it.
    Q_INVOKABLE void newDraft();
    Q_INVOKABLE void editDraft(int row);
    // Sends the draft (AddLlm, or ReplaceLlm for an edit) and makes a new, empty draft. False,
    // and nothing sent, while the draft has a problem.
    Q_INVOKABLE bool addDraft();

    Q_INVOKABLE void select(int row);
    Q_INVOKABLE void remove(int row);
    // Forgets every configuration; undoClear() lists them again, with the same one selected,
    // until the next change.
    Q_INVOKABLE void clear();
    Q_INVOKABLE void undoClear();

Q_SIGNALS:
    void draftChanged();
    void canUndoClearChanged();

private:
    void setDraft(LlmDraft *draft);
    void forgetCleared();

    QPointer<LlmController> m_controller;
    QNetworkAccessManager *m_network;
    std::vector<LlmConfig> m_rows;
    LlmDraft *m_draft = nullptr;
    std::optional<LlmState> m_cleared;
};

} // namespace tessary::ui
