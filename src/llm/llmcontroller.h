#pragma once

// The configured models and the selected one (the settings screen's LLM list), persisted under
// "LlmController". Adding or selecting a configuration asks the client host for its client;
// clearing drops every configuration and client; one configuration can be removed or replaced.

#include "base/statecontroller.h"
#include "llmclientregistry.h"
#include "llmconfig.h"

#include <vector>

namespace tessary {

struct LlmState
{
    std::vector<LlmConfig> configs;
    LlmConfig selected;
    bool guest = true;

    bool operator==(const LlmState &) const = default;

    // {"llms": [...], "llm": {...}, "guest": bool}
    Json toJson() const;
    // Fails when "llms" is not an array of objects or "llm" not an object; missing keys give
    // empty values and a guest flag of false.
    static LlmState fromJson(const Json &object);
};

// Events.
struct RestoreSelectedLlm
{
};
struct AddLlm
{
    LlmConfig config;
};
// Selects a configuration already in the list (a tap on its row).
struct SelectLlm
{
    LlmConfig config;
};
struct ClearLlms
{
};
// Removes one listed configuration; when it was the selected one, the first remaining
// configuration is selected (none when the list is empty).
struct RemoveLlm
{
    LlmConfig config;
};
// Puts `replacement` in the place of the listed `config` (an edit); when `config` was selected,
// the replacement is.
struct ReplaceLlm
{
    LlmConfig config;
    LlmConfig replacement;
};

class LlmController : public StateController<LlmState>
{
    Q_OBJECT
public:
    static constexpr const char *storeKey = "LlmController";

    // Restores the stored state from `store` (may be null: nothing persisted) and sends itself
    // RestoreSelectedLlm, so the selected configuration gets its client again. `host` must
    // outlive the controller.
    LlmController(LlmClientHost *host, StateStore *store, QObject *parent = nullptr);

private:
    QCoro::Task<> onAdd(AddLlm event, Emitter emit);
    QCoro::Task<> onSelect(SelectLlm event, Emitter emit);
    QCoro::Task<> onClear(ClearLlms event, Emitter emit);
    QCoro::Task<> onRemove(RemoveLlm event, Emitter emit);
    QCoro::Task<> onReplace(ReplaceLlm event, Emitter emit);

    LlmClientHost *m_host;
};

} // namespace tessary
