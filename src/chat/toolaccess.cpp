#include "toolaccess.h"

#include "base/errors.h"
#include "conversationcontroller.h"
#include "mcp/mcpserverconfig.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>

namespace tessary {

namespace {

constexpr std::pair<GrantScope, const char *> ScopeNames[] = {
    {GrantScope::Conversation, "conversation"},
    {GrantScope::Always, "always"},
};
constexpr std::pair<ServerRuleMode, const char *> ModeNames[] = {
    {ServerRuleMode::Ask, "ask"},
    {ServerRuleMode::AllowAll, "allowAll"},
    {ServerRuleMode::BlockAll, "blockAll"},
};

template<typename Enum, size_t N>
const char *nameOf(const std::pair<Enum, const char *> (&names)[N], Enum value)
{
    for (const auto &[candidate, name] : names)
        if (candidate == value)
            return name;
    return names[0].second;
}

template<typename Enum, size_t N>
Enum valueOf(const std::pair<Enum, const char *> (&names)[N], const Json &value, const char *what)
{
    if (value.is_string())
        for (const auto &[candidate, name] : names)
            if (value.get<std::string>() == name)
                return candidate;
    throw InvalidArgumentError(QStringLiteral("tool access: unknown %1 %2").arg(QLatin1String(what), compactJson(value)));
}

const Json &member(const Json &object, const char *key, Json::value_t type)
{
    const auto it = object.find(key);
    if (it == object.end() || it->type() != type)
        throw InvalidArgumentError(QStringLiteral("tool access: \"%1\" is missing or has the wrong type").arg(QLatin1String(key)));
    return *it;
}

QString textMember(const Json &object, const char *key)
{
    return toQString(member(object, key, Json::value_t::string).get<std::string>());
}

qint64 timeMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        throw InvalidArgumentError(QStringLiteral("tool access: \"%1\" is not a time").arg(QLatin1String(key)));
    return it->get<qint64>();
}

// The server marks the tool read-only. A hint only: it counts where the user said it may.
bool markedReadOnly(const Json &toolDescription)
{
    if (!toolDescription.is_object())
        return false;
    const auto annotations = toolDescription.find("annotations");
    if (annotations == toolDescription.end() || !annotations->is_object())
        return false;
    const auto hint = annotations->find("readOnlyHint");
    return hint != annotations->end() && hint->is_boolean() && hint->get<bool>();
}

AccessDecision allowed(const QString &why)
{
    return {AccessDecision::Kind::Allow, QStringLiteral("Allowed by your rule: ") + why};
}

} // namespace

const ServerRule *ToolAccessState::ruleFor(const QString &server) const
{
    const auto it = std::find_if(rules.begin(), rules.end(), [&](const ServerRule &rule) { return rule.server == server; });
    return it == rules.end() ? nullptr : &*it;
}

Json ToolAccessState::toJson(const ToolAccessState &state)
{
    Json grants = Json::array();
    for (const ToolGrant &grant : state.grants) {
        Json item = {{"server", toStd(grant.server)},
                     {"tool", toStd(grant.tool)},
                     {"serverIdentity", toStd(grant.serverIdentity)},
                     {"scope", nameOf(ScopeNames, grant.scope)}};
        if (grant.scope == GrantScope::Conversation)
            item["conversation"] = toStd(grant.conversation);
        item["grantedAt"] = grant.grantedAtMs;
        grants.push_back(std::move(item));
    }
    Json rules = Json::array();
    for (const ServerRule &rule : state.rules)
        rules.push_back({{"server", toStd(rule.server)},
                         {"serverIdentity", toStd(rule.serverIdentity)},
                         {"mode", nameOf(ModeNames, rule.mode)},
                         {"allowReadOnly", rule.allowReadOnly},
                         {"setAt", rule.setAtMs}});
    return {{"grants", std::move(grants)}, {"rules", std::move(rules)}};
}

ToolAccessState ToolAccessState::fromJson(const Json &object)
{
    ToolAccessState state;
    for (const Json &item : member(object, "grants", Json::value_t::array)) {
        if (!item.is_object())
            throw InvalidArgumentError(QStringLiteral("tool access: a grant is not an object"));
        ToolGrant grant;
        grant.server = textMember(item, "server");
        grant.tool = textMember(item, "tool");
        grant.serverIdentity = textMember(item, "serverIdentity");
        grant.scope = valueOf(ScopeNames, item.value("scope", Json()), "scope");
        if (grant.scope == GrantScope::Conversation)
            grant.conversation = textMember(item, "conversation");
        grant.grantedAtMs = timeMember(item, "grantedAt");
        state.grants.push_back(std::move(grant));
    }
    for (const Json &item : member(object, "rules", Json::value_t::array)) {
        if (!item.is_object())
            throw InvalidArgumentError(QStringLiteral("tool access: a rule is not an object"));
        ServerRule rule;
        rule.server = textMember(item, "server");
        rule.serverIdentity = textMember(item, "serverIdentity");
        rule.mode = valueOf(ModeNames, item.value("mode", Json()), "mode");
        rule.allowReadOnly = member(item, "allowReadOnly", Json::value_t::boolean).get<bool>();
        rule.setAtMs = timeMember(item, "setAt");
        if (state.ruleFor(rule.server))
            throw InvalidArgumentError(QStringLiteral("tool access: two rules for one server"));
        state.rules.push_back(std::move(rule));
    }
    return state;
}

AccessDecision decideToolAccess(const ToolAccessState &state, const ToolCallSubject &call)
{
    const ServerRule *rule = state.ruleFor(call.server);
    if (rule && rule->serverIdentity != call.serverIdentity)
        rule = nullptr; // set for what the server was before it was replaced
    if (rule && rule->mode == ServerRuleMode::BlockAll)
        return {AccessDecision::Kind::Block, QStringLiteral("Blocked by your rule: block all tools of %1").arg(call.server)};
    if (rule && rule->mode == ServerRuleMode::AllowAll)
        return allowed(QStringLiteral("allow all tools of %1").arg(call.server));

    const auto granted = [&](GrantScope scope) {
        return std::any_of(state.grants.begin(), state.grants.end(), [&](const ToolGrant &grant) {
            return grant.scope == scope && grant.server == call.server && grant.tool == call.tool
                   && grant.serverIdentity == call.serverIdentity
                   && (scope != GrantScope::Conversation || (!call.conversation.isEmpty() && grant.conversation == call.conversation));
        });
    };
    if (granted(GrantScope::Always))
        return allowed(QStringLiteral("always allow %1 on %2").arg(call.tool, call.server));
    if (granted(GrantScope::Conversation))
        return allowed(QStringLiteral("allow %1 on %2 in this conversation").arg(call.tool, call.server));
    if (rule && rule->allowReadOnly && markedReadOnly(call.toolDescription))
        return allowed(QStringLiteral("allow read-only tools of %1 without asking (%2 is marked read-only)").arg(call.server, call.tool));
    return {};
}

QString serverIdentity(const Json &serverConfig)
{
    if (!serverConfig.is_object())
        return {};
    const QString command = readTextField(serverConfig, "command").value_or(QString());
    if (mcp::McpServerConfig::isHttpCommand(command))
        return command;
    Json line = Json::array({toStd(command)});
    const auto args = serverConfig.find("args");
    if (args != serverConfig.end() && args->is_array())
        for (const Json &argument : *args)
            line.push_back(toStd(textForm(argument)));
    return compactJson(line);
}

QString scopeText(GrantScope scope)
{
    // Shown to the user (in the window's language when one is installed), never stored.
    return scope == GrantScope::Always ? QCoreApplication::translate("ToolAccess", "always")
                                       : QCoreApplication::translate("ToolAccess", "in one conversation");
}

QString ruleText(const ServerRule &rule)
{
    switch (rule.mode) {
    case ServerRuleMode::AllowAll:
        return QCoreApplication::translate("ToolAccess", "allow all tools");
    case ServerRuleMode::BlockAll:
        return QCoreApplication::translate("ToolAccess", "block all tools");
    case ServerRuleMode::Ask:
        break;
    }
    return rule.allowReadOnly
        ? QCoreApplication::translate("ToolAccess", "allow read-only tools without asking")
        : QCoreApplication::translate("ToolAccess", "ask", "tool access rule: ask before every call");
}

ToolAccessController::ToolAccessController(StateStore *store, ConversationController *conversations, Clock *clock,
                                           QObject *parent)
    : StateController(ToolAccessState{}, parent)
    , m_clock(clock)
{
    on<GrantToolAccess>([this](GrantToolAccess event, Emitter emit) -> QCoro::Task<> {
        ToolAccessState next = emit.state();
        ToolGrant grant = std::move(event.grant);
        if (grant.scope == GrantScope::Always)
            grant.conversation.clear();
        grant.grantedAtMs = m_clock->nowMs();
        std::erase_if(next.grants, [&](const ToolGrant &old) { return old.sameKind(grant); });
        next.grants.push_back(std::move(grant));
        emit(std::move(next));
        co_return;
    });
    on<SetServerRule>([this](SetServerRule event, Emitter emit) -> QCoro::Task<> {
        ToolAccessState next = emit.state();
        ServerRule rule = std::move(event.rule);
        rule.setAtMs = m_clock->nowMs();
        const auto it = std::find_if(next.rules.begin(), next.rules.end(),
                                     [&](const ServerRule &old) { return old.server == rule.server; });
        if (rule.isDefault()) {
            if (it != next.rules.end())
                next.rules.erase(it);
        } else if (it != next.rules.end()) {
            *it = std::move(rule); // keeps its place in the list
        } else {
            next.rules.push_back(std::move(rule));
        }
        emit(std::move(next));
        co_return;
    });
    on<RevokeToolAccess>([](RevokeToolAccess event, Emitter emit) -> QCoro::Task<> {
        ToolAccessState next = emit.state();
        std::erase_if(next.grants, [&](const ToolGrant &grant) {
            return grant.server == event.server && (!event.tool || grant.tool == *event.tool);
        });
        if (!event.tool)
            std::erase_if(next.rules, [&](const ServerRule &rule) { return rule.server == event.server; });
        emit(std::move(next));
        co_return;
    });
    on<RevokeGrant>([](RevokeGrant event, Emitter emit) -> QCoro::Task<> {
        ToolAccessState next = emit.state();
        std::erase_if(next.grants, [&](const ToolGrant &grant) { return grant.sameKind(event.grant); });
        emit(std::move(next));
        co_return;
    });
    on<RevokeServerRule>([](RevokeServerRule event, Emitter emit) -> QCoro::Task<> {
        ToolAccessState next = emit.state();
        std::erase_if(next.rules, [&](const ServerRule &rule) { return rule.server == event.server; });
        emit(std::move(next));
        co_return;
    });
    on<RevokeAllToolAccess>([](RevokeAllToolAccess, Emitter emit) -> QCoro::Task<> {
        emit(ToolAccessState{});
        co_return;
    });
    on<ForgetConversation>([](ForgetConversation event, Emitter emit) -> QCoro::Task<> {
        ToolAccessState next = emit.state();
        std::erase_if(next.grants, [&](const ToolGrant &grant) {
            return grant.scope == GrantScope::Conversation && grant.conversation == event.conversation;
        });
        emit(std::move(next));
        co_return;
    });
    persistIn(store, QLatin1String(StorageKey), ToolAccessState::toJson, ToolAccessState::fromJson);

    if (conversations) {
        connect(conversations, &ConversationController::conversationDeleted, this,
                [this](const QString &id) { send(ForgetConversation{id}); });
        // A conversation deleted while this controller did not run (by another program on the
        // same store) takes its grants with it here.
        QSet<QString> existing;
        for (const Conversation &conversation : conversations->state().conversations)
            existing.insert(conversation.id.value_or(QString()));
        QSet<QString> gone;
        for (const ToolGrant &grant : state().grants)
            if (grant.scope == GrantScope::Conversation && !existing.contains(grant.conversation))
                gone.insert(grant.conversation);
        for (const QString &id : gone)
            send(ForgetConversation{id});
    }
}

} // namespace tessary
