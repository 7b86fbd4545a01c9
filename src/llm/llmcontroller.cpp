#include "llmcontroller.h"

#include "model/recordjson.h"

namespace tessary {

Json LlmState::toJson() const
{
    Json llms = Json::array();
    for (const auto &config : configs)
        llms.push_back(config.toJson());
    Json json = Json::object();
    json["llms"] = std::move(llms);
    json["llm"] = selected.toJson();
    json["guest"] = guest;
    return json;
}

LlmState LlmState::fromJson(const Json &object)
{
    requireObject(object, "LlmState");
    LlmState state;
    if (const auto llms = readArrayField(object, "llms", "LlmState")) {
        for (const auto &element : *llms)
            state.configs.push_back(LlmConfig::fromJson(element));
    }
    state.selected = LlmConfig::fromJson(readObjectField(object, "llm", "LlmState").value_or(Json::object()));
    const auto guest = object.find("guest");
    state.guest = guest != object.end() && textForm(*guest) == QLatin1String("true");
    return state;
}

LlmController::LlmController(LlmClientHost *host, StateStore *store, QObject *parent)
    : StateController<LlmState>(LlmState{}, parent)
    , m_host(host)
{
    on<AddLlm>([this](AddLlm event, Emitter emit) { return onAdd(std::move(event), std::move(emit)); });
    on<SelectLlm>([this](SelectLlm event, Emitter emit) { return onSelect(std::move(event), std::move(emit)); });
    on<ClearLlms>([this](ClearLlms event, Emitter emit) { return onClear(std::move(event), std::move(emit)); });
    on<RemoveLlm>([this](RemoveLlm event, Emitter emit) { return onRemove(std::move(event), std::move(emit)); });
    on<ReplaceLlm>([this](ReplaceLlm event, Emitter emit) { return onReplace(std::move(event), std::move(emit)); });
    on<RestoreSelectedLlm>([this](RestoreSelectedLlm, Emitter) -> QCoro::Task<> {
        send(AddLlm{state().selected});
        co_return;
    });
    persistIn(store, QString::fromLatin1(storeKey), &LlmState::toJson, &LlmState::fromJson);
    send(RestoreSelectedLlm{});
}

QCoro::Task<> LlmController::onAdd(AddLlm event, Emitter emit)
{
    const LlmConfig &config = event.config;
    if (!config.model || !config.name)
        co_return;
    m_host->registerLlmClient(config);
    LlmState next = emit.state();
    next.selected = config;
    emit(next);
    if (std::find(next.configs.begin(), next.configs.end(), config) == next.configs.end()) {
        next.configs.push_back(config);
        emit(next);
    }
}

QCoro::Task<> LlmController::onSelect(SelectLlm event, Emitter emit)
{
    LlmState next = emit.state();
    if (std::find(next.configs.begin(), next.configs.end(), event.config) == next.configs.end())
        co_return; // only a listed configuration can be selected
    m_host->registerLlmClient(event.config);
    next.selected = event.config;
    emit(next);
}

QCoro::Task<> LlmController::onClear(ClearLlms, Emitter emit)
{
    emit(LlmState{});
    m_host->clearLlmClients();
    co_return;
}

QCoro::Task<> LlmController::onRemove(RemoveLlm event, Emitter emit)
{
    LlmState next = emit.state();
    const auto found = std::find(next.configs.begin(), next.configs.end(), event.config);
    if (found == next.configs.end())
        co_return;
    next.configs.erase(found);
    if (next.selected == event.config) {
        // The chat keeps a usable model when there is one left; with none, no client is selected.
        next.selected = next.configs.empty() ? LlmConfig{} : next.configs.front();
        m_host->registerLlmClient(next.selected);
    }
    emit(next);
}

QCoro::Task<> LlmController::onReplace(ReplaceLlm event, Emitter emit)
{
    const LlmConfig &replacement = event.replacement;
    if (!replacement.model || !replacement.name)
        co_return;
    LlmState next = emit.state();
    const auto found = std::find(next.configs.begin(), next.configs.end(), event.config);
    if (found == next.configs.end())
        co_return;
    // An edit that makes it equal to another listed configuration leaves one of them.
    if (std::find(next.configs.begin(), next.configs.end(), replacement) != next.configs.end())
        next.configs.erase(found);
    else
        *found = replacement;
    if (next.selected == event.config) {
        next.selected = replacement;
        m_host->registerLlmClient(replacement);
    }
    emit(next);
}

} // namespace tessary
