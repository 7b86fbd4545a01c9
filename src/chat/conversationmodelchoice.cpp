/*
 * Keeps the selected model and the selected conversation's record in step, in both directions.
 * choose() sends the configuration to the model controller and then its short form to the
 * conversation; a selection change looks that short form up among the configurations and sends
 * back the match.
 */
#include "conversationmodelchoice.h"

#include "conversationcontroller.h"
#include "llm/llmcontroller.h"

#include <algorithm>

namespace tessary {

ConversationModel conversationModelOf(const LlmConfig &config)
{
    return ConversationModel{
        .name = config.name, .provider = config.provider, .model = config.model, .url = config.url};
}

std::optional<LlmConfig> configNamedBy(const std::vector<LlmConfig> &configs, const ConversationModel &model)
{
    // Name, provider, model and url must all agree. A configuration renamed since then no longer
    // matches, while one that differs only in other fields does.
    const auto found = std::find_if(configs.cbegin(), configs.cend(),
        [&](const LlmConfig &config) { return conversationModelOf(config) == model; });
    if (found == configs.cend())
        return std::nullopt;
    return *found;
}

ConversationModelChoice::ConversationModelChoice(
    ConversationController *conversations, LlmController *llms, QObject *parent)
    : QObject(parent)
    , m_conversations(conversations)
    , m_llms(llms)
{
    connect(
        conversations, &ConversationController::selectionChanged, this, &ConversationModelChoice::onSelectionChanged);
}

void ConversationModelChoice::choose(const LlmConfig &config)
{
    if (!m_llms || !m_conversations)
        return;
    m_llms->send(SelectLlm{config});
    const Conversation &selected = m_conversations->state().selectedConversation;
    if (selected.isNone())
        return;
    // The controller's state is read-only here, so the change is made on a copy and sent as an
    // event.
    Conversation changed = selected;
    changed.model = conversationModelOf(config);
    m_conversations->send(UpdateConversation{std::move(changed)});
}

void ConversationModelChoice::onSelectionChanged()
{
    if (!m_llms || !m_conversations)
        return;
    const Conversation &selected = m_conversations->state().selectedConversation;
    if (!selected.model)
        return;
    const auto config = configNamedBy(m_llms->state().configs, *selected.model);
    // Nothing is sent when the match is already selected, or when none is found.
    if (config && *config != m_llms->state().selected)
        m_llms->send(SelectLlm{*config});
}

} // namespace tessary
