/*
 * Holds the editable state of one model configuration and derives from it what the form shows: the
 * problem text, the thinking choices and the models on offer. Setters store a value and emit
 * changed() only when it differs; config() turns the state into an LlmConfig. listModels() starts
 * a coroutine that asks the provider for its models, and m_generation ties each answer to the
 * question that is still current, so a late reply cannot overwrite a newer list.
 */
#include "llmdraft.h"

#include "base/errors.h"
#include "llm/llmprovider.h"
#include "llm/modellisting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <algorithm>

namespace tessary::ui {

namespace {

// How a provider's thinking is chosen: not at all, on or off with a budget (Claude's extended
// thinking), or on, off or left to the model (the local server's "think").
enum class Thinking { none, budget, toggle };

// An unknown or empty provider name is treated like openai here and so gets no thinking option.
Thinking thinkingOf(const QString &provider)
{
    switch (providerFromName(provider).value_or(LLMProvider::openai)) {
    case LLMProvider::claude:
        return Thinking::budget;
    case LLMProvider::ollama:
        return Thinking::toggle;
    default:
        return Thinking::none;
    }
}

} // namespace

LlmDraft::LlmDraft(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network)
{
}

LlmDraft::LlmDraft(QNetworkAccessManager *network, const LlmConfig &original, QObject *parent)
    : LlmDraft(network, parent)
{
    m_original = original;
    m_provider = original.provider.value_or(QString());
    m_model = original.model.value_or(QString());
    m_apiKey = original.apiKey.value_or(QString());
    m_url = original.url.value_or(QString());
    m_toolCalling = original.toolCalling;
    m_thinking = original.thinkingBudget;
    // Takes over a stored budget as the one to use when thinking is turned off and on again; with
    // 0 or none stored, the default stays.
    if (m_thinking && *m_thinking > 0)
        m_budgetTokens = *m_thinking;
}

QStringList LlmDraft::providers()
{
    QStringList names;
    for (const LLMProvider provider : allProviders())
        names.append(providerName(provider));
    return names;
}

QString LlmDraft::defaultUrl() const
{
    const auto known = providerFromName(m_provider);
    return known ? defaultBaseUrl(*known) : QString();
}

QStringList LlmDraft::models() const
{
    QStringList names = modelCatalogue().value(m_provider);
    for (const QString &name : m_listed)
        if (!names.contains(name))
            names.append(name);
    return names;
}

bool LlmDraft::needsKey() const
{
    const auto known = providerFromName(m_provider);
    // An unknown provider needs no key by this test, which is why problem() checks the provider
    // first.
    return known && *known != LLMProvider::ollama && m_url.trimmed().isEmpty();
}

QString LlmDraft::problem() const
{
    if (!providerFromName(m_provider))
        return tr("Choose a provider.");
    if (m_model.trimmed().isEmpty())
        return tr("Choose or type a model.");
    if (needsKey() && m_apiKey.trimmed().isEmpty())
        return tr("Enter the API key: %1 needs one.").arg(m_provider);
    return {};
}

QStringList LlmDraft::thinkingChoices() const
{
    switch (thinkingOf(m_provider)) {
    case Thinking::budget:
        return {tr("Off"), tr("On")};
    case Thinking::toggle:
        return {tr("Model's default"), tr("Off"), tr("On")};
    case Thinking::none:
        break;
    }
    return {};
}

int LlmDraft::thinkingIndex() const
{
    const bool on = m_thinking && *m_thinking > 0;
    switch (thinkingOf(m_provider)) {
    case Thinking::budget:
        return on ? 1 : 0;
    case Thinking::toggle:
        // Absent is 0 (the model's default), a stored 0 is 1 (off), and a positive number such as
        // 4096 is 2 (on).
        return !m_thinking ? 0 : on ? 2 : 1;
    case Thinking::none:
        break;
    }
    return -1;
}

bool LlmDraft::thinkingTakesBudget() const
{
    return thinkingOf(m_provider) == Thinking::budget && m_thinking && *m_thinking > 0;
}

void LlmDraft::setNativeTools(bool native)
{
    const ToolCalling mode = native ? ToolCalling::native : ToolCalling::prompt;
    // A configuration stored without a mode matches neither value, so even choosing the prompt
    // syntax records it explicitly and emits changed().
    if (m_toolCalling == mode)
        return;
    m_toolCalling = mode;
    Q_EMIT changed();
}

void LlmDraft::setThinkingIndex(int index)
{
    // Starts from the current value, so an index outside the choices leaves it as it was and ends
    // at the comparison below.
    std::optional<int> next = m_thinking;
    switch (thinkingOf(m_provider)) {
    case Thinking::budget:
        if (index == 0 || index == 1)
            next = index == 1 ? m_budgetTokens : 0;
        break;
    case Thinking::toggle:
        if (index == 0)
            next.reset();
        else if (index == 1 || index == 2)
            next = index == 2 ? m_budgetTokens : 0;
        break;
    case Thinking::none:
        break;
    }
    if (next == m_thinking)
        return;
    m_thinking = next;
    Q_EMIT changed();
}

void LlmDraft::setThinkingBudget(int tokens)
{
    // A request for 500 tokens becomes 1024, and one for 200000 becomes 128000.
    const int bounded = std::clamp(tokens, minThinkingBudget(), maxThinkingBudget());
    if (bounded == m_budgetTokens)
        return;
    m_budgetTokens = bounded;
    // While thinking is off or left to the model, only the remembered budget changes; adjusting it
    // does not turn thinking on.
    if (m_thinking && *m_thinking > 0)
        m_thinking = bounded;
    Q_EMIT changed();
}

void LlmDraft::set(QString &field, const QString &value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

void LlmDraft::setProvider(const QString &provider)
{
    if (provider == m_provider)
        return;
    // What the last provider listed is not this one's.
    ++m_generation;
    m_listed.clear();
    // Forgetting the last question lets the same one be asked again after switching to another
    // provider and back.
    m_listedFor.clear();
    set(m_provider, provider);
    // Must follow the assignment above, because models() looks up the catalogue by m_provider.
    Q_EMIT modelsChanged();
}

void LlmDraft::setModel(const QString &model) { set(m_model, model); }
void LlmDraft::setApiKey(const QString &apiKey) { set(m_apiKey, apiKey); }
void LlmDraft::setUrl(const QString &url) { set(m_url, url); }

LlmConfig LlmDraft::config() const
{
    const QString provider = m_provider.trimmed();
    // A provider without a thinking option gets none, whatever was chosen for another one.
    return LlmConfig{.name = provider,
        .model = m_model.trimmed(),
        .provider = provider,
        .apiKey = m_apiKey.trimmed(),
        .url = m_url.trimmed(),
        .toolCalling = m_toolCalling,
        .thinkingBudget = thinkingOf(m_provider) == Thinking::none ? std::nullopt : m_thinking};
}

void LlmDraft::listModels()
{
    const auto known = providerFromName(m_provider);
    if (!known || !m_network)
        return;
    // A JSON array keeps the three fields apart, so text moved from the key to the address counts
    // as a different question.
    const QString question = QString::fromUtf8(
        QJsonDocument(QJsonArray{m_provider, m_apiKey, m_url}).toJson(QJsonDocument::Compact));
    if (question == m_listedFor)
        return;
    // Recorded before the request starts, so a repeated call is also dropped while the first is
    // still running.
    m_listedFor = question;
    doListModels(++m_generation, m_provider, m_apiKey.trimmed(), m_url.trimmed());
}

// The strings are taken by value because the coroutine outlives the caller's temporaries. The
// provider must be a known one, as listModels() has checked, since its lookup is dereferenced
// below.
QCoro::Task<> LlmDraft::doListModels(quint64 generation, QString provider, QString apiKey, QString url)
{
    // The draft may be destroyed while the request is under way, so no member may be touched after
    // the wait until this pointer is checked.
    QPointer<LlmDraft> self(this);
    // Counts overlapping requests: with two running it goes 1, 2, 1, 0, and listingChanged() is
    // emitted only at the first 1 and the final 0.
    if (++m_listing == 1)
        Q_EMIT listingChanged();
    QStringList models;
    try {
        models = co_await listProviderModels(m_network, *providerFromName(provider), url, apiKey);
    } catch (const Error &) {
        // Quietly: the model field still takes any typed name. The listing logged the failure
        // without the key.
    }
    if (!self)
        co_return;
    if (--m_listing == 0)
        Q_EMIT listingChanged();
    // The generation test comes after the count has been lowered, so an outdated reply still ends
    // its share of the listing state. A failed request that is still current arrives here with an
    // empty list and replaces the earlier names.
    if (generation != m_generation || models == m_listed)
        co_return;
    m_listed = std::move(models);
    Q_EMIT modelsChanged();
}

} // namespace tessary::ui
