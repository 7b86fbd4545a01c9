#pragma once

// Tool access the user decided once: grants ("allow this tool in this conversation", "always
// allow this tool") and per-server rules ("allow all", "block all", "allow read-only tools
// without asking"). The chat turn asks decideToolAccess() before it puts a call to the user; the
// answer is Ask, Allow or Block, with a sentence naming the grant or rule that decided.
//
// Every grant and rule records the server's identity as it was configured when trust was given
// (its command line, or its URL). A server of the same name configured differently later is a
// different server: nothing granted to the old one applies to it.
//
// ToolAccessController persists grants and rules in their own store entry ("ToolAccess").
// Grants for a conversation end with it: deleting the conversation drops them, and grants of
// conversations that no longer exist are dropped when the controller is made.

#include "base/clock.h"
#include "base/statecontroller.h"

#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

namespace tessary {

class ConversationController;

enum class GrantScope { Conversation, Always };
// In a namespace of its own so the meta-object system, and through it QML, knows the values.
namespace toolrules {
Q_NAMESPACE
enum class ServerRuleMode { Ask, AllowAll, BlockAll };
Q_ENUM_NS(ServerRuleMode)
} // namespace toolrules
using toolrules::ServerRuleMode;

struct ToolGrant
{
    QString server;
    QString tool;
    QString serverIdentity;
    GrantScope scope = GrantScope::Always;
    QString conversation; // the conversation's id for GrantScope::Conversation, else empty
    qint64 grantedAtMs = 0;

    bool operator==(const ToolGrant &) const = default;
    // Same server, tool, scope and conversation: a newer grant of this kind replaces the older.
    bool sameKind(const ToolGrant &other) const
    {
        return server == other.server && tool == other.tool && scope == other.scope && conversation == other.conversation;
    }
};

struct ServerRule
{
    QString server;
    QString serverIdentity;
    ServerRuleMode mode = ServerRuleMode::Ask;
    bool allowReadOnly = false; // trust the server's readOnlyHint (a hint, so only when asked to)
    qint64 setAtMs = 0;

    bool operator==(const ServerRule &) const = default;
    // A rule that asks for everything is the default and is not kept.
    bool isDefault() const { return mode == ServerRuleMode::Ask && !allowReadOnly; }
};

struct ToolAccessState
{
    std::vector<ToolGrant> grants; // in the order given
    std::vector<ServerRule> rules; // one per server at most

    bool operator==(const ToolAccessState &) const = default;

    const ServerRule *ruleFor(const QString &server) const;

    // {"grants": [...], "rules": [...]}.
    static Json toJson(const ToolAccessState &state);
    // Throws InvalidArgumentError on a wrong JSON type or an unknown scope or mode, so that a
    // damaged entry is kept aside rather than read as fewer grants.
    static ToolAccessState fromJson(const Json &object);
};

// The call about to be made, as the turn knows it.
struct ToolCallSubject
{
    QString server;
    QString serverIdentity;
    QString tool;
    QString conversation;
    Json toolDescription; // as the server listed it; only its annotations are read
};

struct AccessDecision
{
    enum class Kind { Ask, Allow, Block };
    Kind kind = Kind::Ask;
    QString reason; // "Allowed by your rule: ..." / "Blocked by your rule: ..."; empty for Ask

    bool operator==(const AccessDecision &) const = default;
};

// Block rules come first, then allow-all rules, grants ("always" before "conversation"), and
// the read-only opt-in; anything else is asked. Grants and rules recorded for another identity
// of the server do not apply.
AccessDecision decideToolAccess(const ToolAccessState &state, const ToolCallSubject &call);

// The identity of a configured server (its configuration object): the URL for an event-stream
// server, else the command and its arguments as a JSON array text. Environment variables are
// not part of it: they carry keys that change without changing what runs.
QString serverIdentity(const Json &serverConfig);

// How scopes and rules read in lists and on the terminal: "always", "allow all tools", ...
QString scopeText(GrantScope scope);
QString ruleText(const ServerRule &rule);

// Events of the ToolAccessController.
struct GrantToolAccess
{
    ToolGrant grant; // grantedAtMs is set by the controller
};
struct SetServerRule
{
    ServerRule rule; // setAtMs is set by the controller; a default rule removes the server's rule
};
// Removes the grants of `server` (of `tool` alone when given); without a tool, the server's rule too.
struct RevokeToolAccess
{
    QString server;
    std::optional<QString> tool;
};
struct RevokeGrant
{
    ToolGrant grant; // the grant of this kind, whatever its identity or time
};
struct RevokeServerRule
{
    QString server;
};
struct RevokeAllToolAccess
{
};
struct ForgetConversation
{
    QString conversation;
};

class ToolAccessController : public StateController<ToolAccessState>
{
    Q_OBJECT
public:
    static constexpr char StorageKey[] = "ToolAccess";

    // `store` may be null (nothing kept); `conversations`, when given, ends conversation grants
    // with their conversation. Both must outlive the controller.
    explicit ToolAccessController(StateStore *store, ConversationController *conversations = nullptr,
                                  Clock *clock = &Clock::system(), QObject *parent = nullptr);

    AccessDecision decide(const ToolCallSubject &call) const { return decideToolAccess(state(), call); }

private:
    Clock *m_clock;
};

} // namespace tessary
