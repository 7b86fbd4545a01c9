#pragma once

// LlmDraft: the model configuration being added or edited in the Add LLM sheet: provider,
// model, API key and an optional address, how the model is given the tools (native tool
// definitions, or a syntax taught in the prompt) and its thinking option where the provider has
// one, with the models to choose from (the catalogue's, then those the provider's own service
// lists, each once) and whether it can be added and, when not, why. Each opening of the sheet
// gets a new draft (or one filled from the configuration being edited), so nothing typed for one
// model reaches another.

#include "llm/llmconfig.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QNetworkAccessManager;

namespace tessary::ui {

class LlmDraft : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by LlmSettings")
    Q_PROPERTY(QStringList providers READ providers CONSTANT)
    Q_PROPERTY(QString provider READ provider WRITE setProvider NOTIFY changed)
    Q_PROPERTY(int providerIndex READ providerIndex NOTIFY changed)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY changed)
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY changed)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY changed)
    Q_PROPERTY(QString defaultUrl READ defaultUrl NOTIFY changed)
    Q_PROPERTY(QStringList models READ models NOTIFY modelsChanged)
    Q_PROPERTY(bool listing READ isListing NOTIFY listingChanged)
    Q_PROPERTY(bool needsKey READ needsKey NOTIFY changed)
    Q_PROPERTY(QString problem READ problem NOTIFY changed)
    Q_PROPERTY(bool editing READ isEditing CONSTANT)
    // Native tool definitions (new configurations) or the tool syntax taught in the prompt
    // (configurations stored before the choice existed keep it).
    Q_PROPERTY(bool nativeTools READ nativeTools WRITE setNativeTools NOTIFY changed)
    // The provider's thinking choices, empty when it has none: Claude's "Off" | "On" (with a
    // token budget), the local server's "Model's default" | "Off" | "On".
    Q_PROPERTY(QStringList thinkingChoices READ thinkingChoices NOTIFY changed)
    Q_PROPERTY(int thinkingIndex READ thinkingIndex NOTIFY changed)
    // Whether the chosen thinking takes a budget in tokens (Claude's, when on).
    Q_PROPERTY(bool thinkingTakesBudget READ thinkingTakesBudget NOTIFY changed)
    Q_PROPERTY(int thinkingBudget READ thinkingBudget NOTIFY changed)
    Q_PROPERTY(int minThinkingBudget READ minThinkingBudget CONSTANT)
    Q_PROPERTY(int maxThinkingBudget READ maxThinkingBudget CONSTANT)
public:
    // Claude's documented least budget, and a bound far above what a chat turn wants.
    static constexpr int minThinkingBudget() { return 1024; }
    static constexpr int maxThinkingBudget() { return 128000; }
    static constexpr int defaultThinkingBudget = 4096;

    // `network` carries the model listings and must outlive the draft.
    explicit LlmDraft(QNetworkAccessManager *network, QObject *parent = nullptr);
    // A draft of an existing configuration, to replace it.
    LlmDraft(QNetworkAccessManager *network, const LlmConfig &original, QObject *parent = nullptr);

    static QStringList providers();
    QString provider() const { return m_provider; }
    int providerIndex() const { return providers().indexOf(m_provider); }
    QString model() const { return m_model; }
    QString apiKey() const { return m_apiKey; }
    QString url() const { return m_url; }
    QString defaultUrl() const;
    QStringList models() const;
    bool isListing() const { return m_listing > 0; }
    bool isEditing() const { return m_original.has_value(); }
    const std::optional<LlmConfig> &original() const { return m_original; }

    // The provider's own service wants a key; a model on another address (a local server, a
    // gateway) may not.
    bool needsKey() const;
    // Why the configuration cannot be added yet; empty when it can.
    QString problem() const;

    bool nativeTools() const { return m_toolCalling == ToolCalling::native; }
    QStringList thinkingChoices() const;
    int thinkingIndex() const;
    bool thinkingTakesBudget() const;
    int thinkingBudget() const { return m_budgetTokens; }

    Q_INVOKABLE void setProvider(const QString &provider);
    Q_INVOKABLE void setModel(const QString &model);
    Q_INVOKABLE void setApiKey(const QString &apiKey);
    Q_INVOKABLE void setUrl(const QString &url);
    Q_INVOKABLE void setNativeTools(bool native);
    // An index into thinkingChoices; ignored outside it.
    Q_INVOKABLE void setThinkingIndex(int index);
    // Kept within the bounds; the budget used whenever Claude's thinking is on.
    Q_INVOKABLE void setThinkingBudget(int tokens);

    // Asks the provider's service for its models with the key and address as they are now;
    // the same question is not asked twice in a row. A listing that fails leaves only the
    // catalogue's models (the model can still be typed).
    Q_INVOKABLE void listModels();

    // The configuration as typed: its name is the provider, surrounding spaces dropped.
    LlmConfig config() const;

Q_SIGNALS:
    void changed();
    void modelsChanged();
    void listingChanged();

private:
    QCoro::Task<> doListModels(quint64 generation, QString provider, QString apiKey, QString url);
    void set(QString &field, const QString &value);

    QNetworkAccessManager *m_network;
    std::optional<LlmConfig> m_original;
    QString m_provider;
    QString m_model;
    QString m_apiKey;
    QString m_url;
    std::optional<ToolCalling> m_toolCalling = ToolCalling::native;
    // As LlmConfig::thinkingBudget: absent leaves the model's default, 0 is off.
    std::optional<int> m_thinking;
    int m_budgetTokens = defaultThinkingBudget;
    QStringList m_listed;
    QString m_listedFor;
    quint64 m_generation = 0;
    int m_listing = 0;
};

} // namespace tessary::ui
