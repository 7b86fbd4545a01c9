#pragma once

// ConversationModelChoice: the model of each conversation. Choosing a model selects it (from the
// next message on) and writes it into the selected conversation's record; selecting a
// conversation selects the model its record names, when that model is still configured.
// Otherwise the selected model stays as it is.

#include "llm/llmconfig.h"
#include "model/conversation.h"

#include <QObject>
#include <QPointer>

#include <vector>

namespace tessary {

class ConversationController;
class LlmController;

// What a conversation keeps of a configuration: no key.
ConversationModel conversationModelOf(const LlmConfig &config);
// The first of `configs` the conversation's model names; none when it is gone.
std::optional<LlmConfig> configNamedBy(const std::vector<LlmConfig> &configs, const ConversationModel &model);

class ConversationModelChoice : public QObject
{
    Q_OBJECT
public:
    // Both controllers must outlive this object.
    ConversationModelChoice(ConversationController *conversations, LlmController *llms, QObject *parent = nullptr);

    // Selects `config` (one of the configured models) and records it in the selected
    // conversation, if any.
    void choose(const LlmConfig &config);

private:
    void onSelectionChanged();

    QPointer<ConversationController> m_conversations;
    QPointer<LlmController> m_llms;
};

} // namespace tessary
