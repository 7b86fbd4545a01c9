/*
 * Checks how a tool call is allowed, blocked or put to the user, from stored grants and per-server
 * rules. The first test class calls decideToolAccess on hand-built states and drives a
 * ToolAccessController over an in-memory store, with no server process. The second sends scripted
 * model replies through a ChatRig to a real Node server, which is started once for the class while
 * the rig is made anew for each test. In both, a grant or rule counts only if its server identity
 * equals that of the call, so the helpers that build grants, rules and calls take the config the
 * identity is derived from.
 */
#include "chat/toolaccess.h"
#include "chat/toolstep.h"
#include "chatrig.h"
#include "mcp/mcpcontroller.h"
#include "support/jsoncompare.h"
#include "support/testmain.h"

using namespace tessary;
using namespace tessary::test;
using Kind = ChatRig::Kind;

// QTest keeps the cells of a data table by meta type, so the project types used as columns are
// declared to it here.
Q_DECLARE_METATYPE(tessary::ToolApproval)
Q_DECLARE_METATYPE(tessary::AccessDecision::Kind)
Q_DECLARE_METATYPE(tessary::ToolAccessState)
Q_DECLARE_METATYPE(tessary::ToolCallSubject)

namespace {

// Neither config is launched: they only feed serverIdentity. The two differ in the script path
// alone, which is enough to make them different servers under the same name.
const Json everythingConfig = {{"command", "node"}, {"args", {"server-everything/dist/index.js", "stdio"}}};
const Json swappedConfig = {{"command", "node"}, {"args", {"elsewhere/index.js", "stdio"}}};

// Builds a grant for the server named "everything". The defaults agree with those of callOf, so a
// grant and a call made with the same arguments match, and a test spells out only what should
// differ.
ToolGrant grantOf(GrantScope scope, const QString &tool = QStringLiteral("get-sum"),
                  const QString &conversation = QStringLiteral("c1"), const Json &config = everythingConfig)
{
    ToolGrant grant;
    grant.server = QStringLiteral("everything");
    grant.tool = tool;
    grant.serverIdentity = serverIdentity(config);
    grant.scope = scope;
    // The conversation argument counts only for the Conversation scope. An Always grant carries an
    // empty conversation whatever the caller passed.
    grant.conversation = scope == GrantScope::Conversation ? conversation : QString();
    return grant;
}

// Builds a rule for the whole server. The mode and the read-only opt-in are separate settings: Ask
// with readOnly set still asks about tools not marked read-only.
ServerRule ruleOf(ServerRuleMode mode, bool readOnly = false, const Json &config = everythingConfig)
{
    ServerRule rule;
    rule.server = QStringLiteral("everything");
    rule.serverIdentity = serverIdentity(config);
    rule.mode = mode;
    rule.allowReadOnly = readOnly;
    return rule;
}

// Builds the call to be judged. The identity comes from the config passed in, so passing
// swappedConfig gives a call to a server with the known name but another command line.
ToolCallSubject callOf(const QString &tool, const QString &conversation = QStringLiteral("c1"), bool readOnlyHint = false,
                       const Json &config = everythingConfig)
{
    ToolCallSubject call;
    call.server = QStringLiteral("everything");
    call.serverIdentity = serverIdentity(config);
    call.tool = tool;
    call.conversation = conversation;
    // The hint sits under "annotations" as a server would report it. It is the server's own
    // statement about its tool, which is why the tables below require an opt-in before it has any
    // effect.
    call.toolDescription = {{"name", toStd(tool)}, {"annotations", {{"readOnlyHint", readOnlyHint}}}};
    return call;
}

} // namespace

// The decision and the persisted grants and rules, without a chat turn.
class ToolAccessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a state and a call with the expected kind and the exact reason text. Rows
    // that end in Ask expect an empty reason, because no rule decided them; Allow and Block must
    // name the rule that did.
    void decisions_data()
    {
        QTest::addColumn<ToolAccessState>("state");
        QTest::addColumn<ToolCallSubject>("call");
        QTest::addColumn<AccessDecision::Kind>("kind");
        QTest::addColumn<QString>("reason");
        using K = AccessDecision::Kind;
        // Takes both lists by value so that a row can write them as braces and leave the rules
        // out.
        const auto with = [](std::vector<ToolGrant> grants, std::vector<ServerRule> rules = {}) {
            return ToolAccessState{std::move(grants), std::move(rules)};
        };
        QTest::newRow("nothing granted") << with({}) << callOf("get-sum") << K::Ask << "";
        // The grant was built with the default conversation c1 but has the Always scope, so a call
        // from c2 is covered as well.
        QTest::newRow("always, other conversation")
            << with({grantOf(GrantScope::Always)}) << callOf("get-sum", "c2") << K::Allow
            << "Allowed by your rule: always allow get-sum on everything";
        // A grant covers one tool: the one for get-sum says nothing about echo, even on the same
        // server.
        QTest::newRow("always, other tool") << with({grantOf(GrantScope::Always)}) << callOf("echo") << K::Ask << "";
        QTest::newRow("conversation, same conversation")
            << with({grantOf(GrantScope::Conversation)}) << callOf("get-sum", "c1") << K::Allow
            << "Allowed by your rule: allow get-sum on everything in this conversation";
        QTest::newRow("conversation, other conversation")
            << with({grantOf(GrantScope::Conversation)}) << callOf("get-sum", "c2") << K::Ask << "";
        // Grant and call both have an empty conversation here, so a plain comparison of the two
        // would match. The row requires Ask all the same: a call outside any conversation can't
        // use a conversation grant.
        QTest::newRow("conversation, no conversation")
            << with({grantOf(GrantScope::Conversation, "get-sum", "")}) << callOf("get-sum", "") << K::Ask << "";
        // A server of the same name that now runs something else inherits nothing.
        QTest::newRow("always, server replaced")
            << with({grantOf(GrantScope::Always)}) << callOf("get-sum", "c1", false, swappedConfig) << K::Ask << "";
        // Rules are tied to the identity just as grants are, so even AllowAll stops counting once
        // the command line changes.
        QTest::newRow("allow all, server replaced")
            << with({}, {ruleOf(ServerRuleMode::AllowAll)}) << callOf("get-sum", "c1", false, swappedConfig) << K::Ask << "";
        // No grant exists and the tool name is made up, so the rule alone has to cover it.
        QTest::newRow("allow all") << with({}, {ruleOf(ServerRuleMode::AllowAll)}) << callOf("anything") << K::Allow
                                   << "Allowed by your rule: allow all tools of everything";
        // Blocking wins over every grant.
        QTest::newRow("block beats always")
            << with({grantOf(GrantScope::Always)}, {ruleOf(ServerRuleMode::BlockAll, true)}) << callOf("get-sum", "c1", true)
            << K::Block << "Blocked by your rule: block all tools of everything";
        // The mode is Ask, so the opt-in together with the hint is what allows the call. The
        // reason names both, which tells the user why this tool was not asked about.
        QTest::newRow("read-only opt-in, read-only tool")
            << with({}, {ruleOf(ServerRuleMode::Ask, true)}) << callOf("get-sum", "c1", true) << K::Allow
            << "Allowed by your rule: allow read-only tools of everything without asking (get-sum is marked read-only)";
        QTest::newRow("read-only opt-in, other tool")
            << with({}, {ruleOf(ServerRuleMode::Ask, true)}) << callOf("toggle", "c1", false) << K::Ask << "";
        // Same call as in the opt-in row, but without a rule. The hint alone must not let a tool
        // through.
        QTest::newRow("read-only hint without opt-in") << with({}) << callOf("get-sum", "c1", true) << K::Ask << "";
        // The whole description is replaced, so the hint becomes the string "true" instead of a
        // boolean. The opt-in is set in this row, which leaves the type of the hint as the only
        // ground for asking.
        ToolCallSubject textHint = callOf("get-sum");
        textHint.toolDescription = {{"annotations", {{"readOnlyHint", "true"}}}};
        QTest::newRow("read-only hint that is no boolean")
            << with({}, {ruleOf(ServerRuleMode::Ask, true)}) << textHint << K::Ask << "";
    }

    void decisions()
    {
        QFETCH(ToolAccessState, state);
        QFETCH(ToolCallSubject, call);
        QFETCH(AccessDecision::Kind, kind);
        QFETCH(QString, reason);
        // The decision is taken from the two arguments alone, so the table needs no controller,
        // store or clock.
        const AccessDecision decision = decideToolAccess(state, call);
        QCOMPARE(decision.kind, kind);
        QCOMPARE(decision.reason, reason);
    }

    // Pins down the text that ties grants and rules to a server. Stored entries hold this text, so
    // a change to its format would leave the grants users already have without a match.
    void identities()
    {
        // When the command is a URL, the identity is the URL itself and the arguments play no
        // part.
        QCOMPARE(serverIdentity(Json{{"command", "http://127.0.0.1:3001/sse"}, {"args", {"x"}}}),
                 QString("http://127.0.0.1:3001/sse"));
        // For a program, the identity is a compact JSON array of the command followed by its
        // arguments: "node" and two arguments give three elements. The array keeps the borders
        // between arguments, which joining them with spaces would lose.
        QCOMPARE(serverIdentity(everythingConfig), QString(R"(["node","server-everything/dist/index.js","stdio"])"));
        // An argument holding a space and two arguments are different command lines.
        QVERIFY(serverIdentity(Json{{"command", "a"}, {"args", {"b c"}}}) != serverIdentity(Json{{"command", "a"}, {"args", {"b", "c"}}}));
        // Environment variables (keys that change) leave the identity alone.
        Json withEnv = everythingConfig;
        // Only the copy gets the variable. If it entered the identity, renewing a key would
        // silently drop the user's grants for that server.
        withEnv["env"] = {{"API_KEY", "new"}};
        QCOMPARE(serverIdentity(withEnv), serverIdentity(everythingConfig));
    }

    // Follows grants and a rule into the store and back: one controller writes, a second one on
    // the same store has to come up with the same state.
    void storedEntry()
    {
        MemoryStateStore store;
        // The clock is set by hand, so the stored times can be compared exactly.
        ManualClock clock(1'000);
        {
            ToolAccessController access(&store, nullptr, &clock);
            access.send(GrantToolAccess{grantOf(GrantScope::Always)});
            // Moves the clock from 1000 to 1500 between the first grant and the rule, so grantedAt
            // and setAt show the moment of each change and not that of the controller's creation.
            clock.advance(std::chrono::milliseconds(500));
            access.send(SetServerRule{ruleOf(ServerRuleMode::BlockAll, true)});
            access.send(GrantToolAccess{grantOf(GrantScope::Conversation, "echo")});
        }
        // Read after the inner block has ended, so the entry is what the first controller left
        // behind when it was destroyed.
        const std::optional<Json> entry = store.read(QStringLiteral("ToolAccess"));
        QVERIFY(entry);
        // The grants keep the order in which they were given: the Always grant came first and is
        // at index 0.
        QCOMPARE(toQString((*entry)["grants"][0]["scope"]), QString("always"));
        QCOMPARE((*entry)["grants"][0]["grantedAt"].get<qint64>(), qint64(1'000));
        QCOMPARE((*entry)["rules"][0]["setAt"].get<qint64>(), qint64(1'500));
        ToolAccessController again(&store, nullptr, &clock);
        QCOMPARE(again.state().grants.size(), size_t(2));
        QCOMPARE(again.state().rules.size(), size_t(1));
        // Turning the loaded state back into JSON must give the stored entry again, so nothing is
        // lost or renamed on the way in or out.
        TESSARY_COMPARE_JSON(ToolAccessState::toJson(again.state()), *entry);
    }

    // A damaged entry is not read as fewer grants: it is refused, kept aside, and nothing is allowed.
    void damagedEntry_data()
    {
        // Each entry is valid JSON with a single defect, so the refusal has to come from checking
        // the content, not from the parser.
        QTest::addColumn<QString>("entry");
        QTest::newRow("grants not a list") << R"({"grants": {}, "rules": []})";
        // All fields are present and of the right type; only the scope "forever" is not a known
        // one.
        QTest::newRow("unknown scope")
            << R"({"grants": [{"server":"s","tool":"t","serverIdentity":"i","scope":"forever","grantedAt":1}], "rules": []})";
        QTest::newRow("unknown mode")
            << R"({"grants": [], "rules": [{"server":"s","serverIdentity":"i","mode":"maybe","allowReadOnly":false,"setAt":1}]})";
        // Both rules have the same server and identity but opposite modes, allowAll and blockAll.
        // Picking either one would be a guess about what the user wanted, so the whole entry is
        // refused.
        QTest::newRow("two rules for a server")
            << R"({"grants": [], "rules": [{"server":"s","serverIdentity":"i","mode":"allowAll","allowReadOnly":false,"setAt":1},
                                          {"server":"s","serverIdentity":"i","mode":"blockAll","allowReadOnly":false,"setAt":1}]})";
    }

    void damagedEntry()
    {
        QFETCH(QString, entry);
        MemoryStateStore store;
        // The write has to be finished before the controller is made, since the controller reads
        // the entry when it is constructed.
        runTask(store.write(QStringLiteral("ToolAccess"), Json::parse(entry.toStdString())));
        ToolAccessController access(&store);
        // Checked before anything is sent, so the empty state is the result of loading alone.
        QVERIFY(access.state() == ToolAccessState{});
        // A new grant is made on top of the refused entry. The keys are listed after it, so the
        // copy kept aside has to be there even once the controller is in use again.
        access.send(GrantToolAccess{grantOf(GrantScope::Always)});
        const QStringList keys = store.keys();
        QVERIFY2(std::any_of(keys.begin(), keys.end(), [](const QString &key) { return key.startsWith("ToolAccess.unreadable."); }),
                 qPrintable(keys.join(',')));
    }

    // Runs without a store, so only the state in memory is looked at. The steps build on each
    // other: every count follows from the sends before it.
    void revoking()
    {
        ToolAccessController access(nullptr);
        access.send(GrantToolAccess{grantOf(GrantScope::Always)});
        access.send(GrantToolAccess{grantOf(GrantScope::Always)}); // replaces, not doubles
        access.send(GrantToolAccess{grantOf(GrantScope::Always, "echo")});
        access.send(GrantToolAccess{grantOf(GrantScope::Conversation, "echo")});
        access.send(SetServerRule{ruleOf(ServerRuleMode::AllowAll)});
        // Four grants were sent, but the repeated one for get-sum replaced the first. Left are
        // get-sum always, echo always and echo in the conversation, so scope is part of what makes
        // a grant distinct.
        QCOMPARE(access.state().grants.size(), size_t(3));

        // Naming a tool removes its grants in every scope: both echo grants go, and 3 becomes 1.
        access.send(RevokeToolAccess{QStringLiteral("everything"), QStringLiteral("echo")});
        QCOMPARE(access.state().grants.size(), size_t(1));
        QCOMPARE(access.state().rules.size(), size_t(1)); // naming a tool leaves the rule
        // Without a tool name the revocation covers the whole server, its rule included.
        access.send(RevokeToolAccess{QStringLiteral("everything"), std::nullopt});
        QVERIFY(access.state() == ToolAccessState{});

        // The following Ask has no read-only opt-in, which is the same as having no rule. Ask with
        // the opt-in does mean something and has to be kept.
        access.send(SetServerRule{ruleOf(ServerRuleMode::BlockAll)});
        access.send(SetServerRule{ruleOf(ServerRuleMode::Ask)}); // back to the default: no rule kept
        QVERIFY(access.state().rules.empty());
        access.send(GrantToolAccess{grantOf(GrantScope::Always)});
        access.send(RevokeAllToolAccess{});
        QVERIFY(access.state() == ToolAccessState{});
    }

    // Covers both ways a conversation grant can end: the conversation is deleted while an access
    // controller is watching, or while none exists. In the second case the leftover grant has to
    // be removed when the next controller is made.
    void conversationGrantsEndWithTheConversation()
    {
        MemoryStateStore store;
        {
            ConversationController conversations(&store);
            for (const char *id : {"c1", "c2"}) {
                Conversation conversation;
                conversation.id = QString::fromLatin1(id);
                conversations.send(AddConversation{conversation});
            }
            // Both conversations must be listed before the access controller is made and the
            // grants are given, because a grant whose conversation is not there counts as left
            // over.
            QVERIFY(spinUntil([&] { return conversations.state().conversations.size() == 2; }));
            ToolAccessController access(&store, &conversations);
            access.send(GrantToolAccess{grantOf(GrantScope::Conversation, "get-sum", "c1")});
            access.send(GrantToolAccess{grantOf(GrantScope::Conversation, "get-sum", "c2")});
            access.send(GrantToolAccess{grantOf(GrantScope::Always)});
            // The first conversation in the list is c1, as the check below shows: of the three
            // grants, that of c2 and the Always grant remain.
            conversations.send(DeleteConversation{conversations.state().conversations.first()});
            QVERIFY(spinUntil([&] { return access.state().grants.size() == 2; }));
            QCOMPARE(access.state().grants[0].conversation, QString("c2"));
        }
        // c2 went while no tool access controller ran: its grant goes when the next one is made.
        ConversationController conversations(&store);
        // The object carries only the id, which is enough for the controller to find the
        // conversation to delete.
        Conversation c2;
        c2.id = QStringLiteral("c2");
        conversations.send(DeleteConversation{c2});
        // Wait for the deletion to show before making the access controller. It compares its
        // grants with the conversations when constructed, and would otherwise still find c2.
        QVERIFY(spinUntil([&] { return conversations.state().conversations.isEmpty(); }));
        ToolAccessController access(&store, &conversations);
        QCOMPARE(access.state().grants.size(), size_t(1));
        QCOMPARE(access.state().grants[0].scope, GrantScope::Always);
    }
};

TESSARY_TEST_CLASS(ToolAccessTest)

namespace {

// Tool calls in the form the model writes them: the tool name as an attribute of the tag, the
// arguments as a JSON object between the tags.
const QString sumCall = QStringLiteral(R"(<function name="get-sum">{"a": 1, "b": 2}</function>)");
const QString toggleCall = QStringLiteral(R"(<function name="toggle-simulated-logging">{}</function>)");

// Collects the texts of the system messages, which is the role the chat uses to tell the user that
// a rule allowed a call or that arguments were edited. A message without content counts as an
// empty text.
QStringList noticesOf(const ChatRig &rig)
{
    QStringList notices;
    for (const ChatMessage &message : rig.conversations.state().allMessages)
        if (message.role == MessageRole::system)
            notices.append(message.content.value_or(QString()));
    return notices;
}

} // namespace

// Grants and rules inside real chat turns, with the reference "everything" server over stdio.
class ToolAccessTurnTest : public QObject
{
    Q_OBJECT

    mcp::McpController *m_mcp = nullptr;
    // The rig holds the state a turn leaves behind, so it is replaced for each test, while the
    // server controller above stays for the whole class.
    std::unique_ptr<ChatRig> m_rig;
    // The config the server is really started with. Its script path depends on the installation,
    // so grants and rules meant to match must be built from it and not from everythingConfig.
    Json m_config;

    // Like grantOf, but with the identity of the running server. A grant made with the default
    // config would not match any call in these turns.
    ToolGrant grant(GrantScope scope, const QString &tool = QStringLiteral("get-sum")) const
    {
        ToolGrant grant = grantOf(scope, tool, QStringLiteral("c1"), m_config);
        return grant;
    }

private Q_SLOTS:
    // Starts the server once for all tests, as launching a Node process each time would be slow.
    // When this step fails, QTest skips the test functions.
    void initTestCase()
    {
        const QString everything = everythingScript();
        if (!QFile::exists(everything))
            QFAIL("server-everything is not installed: run scripts/deps");
        m_config = {{"name", "everything"}, {"command", "node"}, {"args", {toStd(everything), "stdio"}}};
        m_mcp = new mcp::McpController(nullptr, {}, this);
        m_mcp->send(mcp::StartMcpServers{Json{{"everything", m_config}}});
        // The start runs in the background. Loading must be over and the client present, since the
        // end of loading alone would also fit a server that did not come up.
        QVERIFY(spinUntil([&] { return !m_mcp->state().isLoading && m_mcp->state().clients.size() == 1; },
                          std::chrono::seconds(60)));
    }

    // Waits for the close to finish, so that the server process is not left to the destructor.
    void cleanupTestCase() { runTask(m_mcp->close()); }

    // A new rig per test keeps grants, queued replies and counted questions from leaking into the
    // next one.
    void init()
    {
        m_rig = std::make_unique<ChatRig>(m_mcp);
        m_rig->useProvider();
        m_rig->selectNewConversation();
    }

    // Takes the rig down while the server controller it was given still exists.
    void cleanup() { m_rig.reset(); }

    // The answer to the first call, and whether the second call (in the same turn, in the next
    // turn, in another conversation) is put to the user again.
    void scopes_data()
    {
        QTest::addColumn<ToolApproval>("answer");
        QTest::addColumn<QString>("where");
        // Counts the questions over both calls together: 1 means that the second call was covered
        // by the first answer, 2 that the user was asked again.
        QTest::addColumn<int>("asked");
        QTest::addColumn<QString>("notice");
        const QString always = QStringLiteral("Allowed by your rule: always allow get-sum on everything");
        const QString here = QStringLiteral("Allowed by your rule: allow get-sum on everything in this conversation");
        // Three places for the second call and three answers give nine rows. Only the conversation
        // answer depends on the place: it saves the second question in the same and the next turn,
        // but not in the other conversation.
        for (const char *where : {"same turn", "next turn", "other conversation"}) {
            QTest::addRow("once, %s", where) << ToolApproval::Allow << QString(where) << 2 << "";
            const bool sameConversation = QByteArray(where) != "other conversation";
            QTest::addRow("conversation, %s", where) << ToolApproval::AllowInConversation << QString(where)
                                                     << (sameConversation ? 1 : 2) << (sameConversation ? here : "");
            QTest::addRow("always, %s", where) << ToolApproval::AllowAlways << QString(where) << 1 << always;
        }
    }

    // Makes the model call get-sum twice, with the second call placed as the row says, and then
    // compares questions, results and notices.
    void scopes()
    {
        QFETCH(ToolApproval, answer);
        QFETCH(QString, where);
        QFETCH(int, asked);
        QFETCH(QString, notice);
        ChatRig &rig = *m_rig;
        rig.approver.answer = answer;
        rig.turnReplies.push_back(sseReply({sumCall}));
        // Within one turn the second call is simply the model's next reply, after it has received
        // the first result. The third reply has no call and so ends the turn.
        if (where == "same turn") {
            rig.turnReplies.push_back(sseReply({"Again: ", sumCall}));
            rig.turnReplies.push_back(sseReply({"Done."}));
            rig.send("add twice");
            QVERIFY(rig.settle());
        } else {
            rig.turnReplies.push_back(sseReply({"Done."}));
            rig.send("add");
            QVERIFY(rig.settle());
            if (where == "other conversation")
                rig.selectNewConversation(QStringLiteral("c2"));
            rig.approver.answer = ToolApproval::Allow; // a second question is answered once
            rig.turnReplies.push_back(sseReply({sumCall}));
            rig.turnReplies.push_back(sseReply({"Done."}));
            rig.send("add again");
            QVERIFY(rig.settle());
        }
        QCOMPARE(rig.approver.asked.size(), asked);
        // Both calls ran: the model got a result each time.
        int results = 0;
        // Earlier results are repeated in later requests of the same turn, so the count is a lower
        // bound. In the same-turn case the second request holds one result and the third holds
        // two, making 3; over two turns it is 1 + 1 = 2.
        for (const Json &body : rig.bodies(Kind::Turn))
            for (const Json &message : body["messages"])
                results += toQString(message.value("content", std::string())).startsWith(R"(<function_call_result name="get-sum">)");
        QVERIFY2(results >= 2, qPrintable(QString::number(results)));
        const QStringList notices = noticesOf(rig);
        // An empty expectation means that no rule decided a call. Otherwise there is exactly one
        // notice, for the second call, because the first was answered by the user.
        if (notice.isEmpty())
            QVERIFY2(notices.isEmpty(), qPrintable(notices.join('|')));
        else
            QCOMPARE(notices, QStringList{notice});
    }

    // The hints come from the real server's own tool list here, not from a description made up by
    // the test: get-sum is marked read-only there and the toggle tool is not.
    void readOnlyOptIn_data()
    {
        QTest::addColumn<bool>("optIn");
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("asked");
        QTest::newRow("on, read-only tool") << true << sumCall << 0;
        QTest::newRow("on, tool not marked read-only") << true << toggleCall << 1;
        QTest::newRow("off, read-only tool") << false << sumCall << 1;
    }

    void readOnlyOptIn()
    {
        QFETCH(bool, optIn);
        QFETCH(QString, call);
        QFETCH(int, asked);
        ChatRig &rig = *m_rig;
        // The rule has to carry the identity from m_config, or it would not apply to the running
        // server and the first row would ask.
        if (optIn)
            rig.access.send(SetServerRule{ruleOf(ServerRuleMode::Ask, true, m_config)});
        rig.turnReplies.push_back(sseReply({call}));
        rig.turnReplies.push_back(sseReply({"Done."}));
        rig.send("go");
        QVERIFY(rig.settle());
        QCOMPARE(rig.approver.asked.size(), asked);
        // Two requests in every row: the call went through, whether asked about or not, and its
        // outcome was passed to the model.
        QCOMPARE(rig.bodies(Kind::Turn).size(), 2);
    }

    // A blocked call is answered as a denial naming the rule: nothing runs, the model is not
    // asked again.
    void blockedCall()
    {
        ChatRig &rig = *m_rig;
        // This grant would allow the call on its own, so the test also shows that a block wins
        // over it inside a real turn.
        rig.access.send(GrantToolAccess{grant(GrantScope::Always)});
        rig.access.send(SetServerRule{ruleOf(ServerRuleMode::BlockAll, false, m_config)});
        rig.turnReplies.push_back(sseReply({sumCall}));
        rig.send("add");
        QVERIFY(rig.settle());
        QCOMPARE(rig.approver.asked.size(), 0);
        QCOMPARE(rig.bodies(Kind::Turn).size(), 1);
        QCOMPARE(rig.contents().last(),
                 QString("system:Tool call is denied or ignored! Blocked by your rule: block all tools of everything."));
        // The notice begins like an ordinary denial by the user. The recorded decision "blocked"
        // lets code tell the two apart without reading the text.
        TESSARY_COMPARE_JSON(rig.messages().last().metadata->at(ToolStep::MetadataKey)["decision"], "blocked");
    }

    // Grants and rules made for the server before it was replaced by another command do not
    // apply to it.
    void replacedServerIsAskedAgain()
    {
        ChatRig &rig = *m_rig;
        // Server name and tool are those of the call; only the identity differs. If names alone
        // were compared, this grant or the AllowAll rule below would let the call through without
        // a question.
        rig.access.send(GrantToolAccess{grantOf(GrantScope::Always, "get-sum", "", swappedConfig)});
        rig.access.send(SetServerRule{ruleOf(ServerRuleMode::AllowAll, true, swappedConfig)});
        rig.turnReplies.push_back(sseReply({sumCall}));
        rig.turnReplies.push_back(sseReply({"Done."}));
        rig.send("add");
        QVERIFY(rig.settle());
        QCOMPARE(rig.approver.asked.size(), 1);
        QVERIFY(noticesOf(rig).isEmpty());
    }

    // Revoking counts from the next call on, also inside the turn that used the grant.
    void revokedDuringTheTurn()
    {
        ChatRig &rig = *m_rig;
        rig.access.send(GrantToolAccess{grant(GrantScope::Always)});
        // The handler revokes the grant as soon as the notice of the first call is inserted, which
        // is in the middle of the turn. With rig.access as the context object, the connection ends
        // when that controller is destroyed.
        QObject::connect(&rig.conversations, &ConversationController::messageInserted, &rig.access, [&](int row) {
            const ChatMessage &message = rig.conversations.state().messages.at(row);
            if (message.content.value_or(QString()).startsWith("Allowed by your rule"))
                rig.access.send(RevokeToolAccess{QStringLiteral("everything"), QStringLiteral("get-sum")});
        });
        rig.turnReplies.push_back(sseReply({sumCall}));
        rig.turnReplies.push_back(sseReply({"Again: ", sumCall}));
        rig.turnReplies.push_back(sseReply({"Done."}));
        rig.send("add twice");
        QVERIFY(rig.settle());
        // One notice and one question for two calls: the first ran under the grant, the second
        // found it gone. A decision remembered for the whole turn would give two notices and no
        // question.
        QCOMPARE(noticesOf(rig), QStringList{"Allowed by your rule: always allow get-sum on everything"});
        QCOMPARE(rig.approver.asked.size(), 1);
        QVERIFY(rig.access.state().grants.empty());
    }

    // The arguments the user edited are what the server gets, and the conversation says so.
    void editedArgumentsAreSentAndRecorded()
    {
        ChatRig &rig = *m_rig;
        // The model asks for 1 + 2, the user changes it to 40 + 2. A result with 42 can therefore
        // only come from the edited arguments; the original ones would give 3.
        rig.approver.editedArguments = Json{{"a", 40}, {"b", 2}};
        rig.turnReplies.push_back(sseReply({sumCall}));
        rig.turnReplies.push_back(sseReply({"Done."}));
        rig.send("add");
        QVERIFY(rig.settle());
        const QList<Json> turns = rig.bodies(Kind::Turn);
        // Checked before turns[1] is used, because a failing QCOMPARE leaves the test function.
        QCOMPARE(turns.size(), 2);
        QString result;
        for (const Json &message : turns[1]["messages"])
            if (toQString(message.value("content", std::string())).startsWith("<function_call_result"))
                result = toQString(message["content"]);
        QVERIFY2(result.contains("42"), qPrintable(result));
        // The conversation ends with the model's call, the notice and "Done.", so the notice is
        // second from the end and the call third.
        const ChatMessage notice = rig.messages().at(rig.messages().size() - 2);
        QCOMPARE(notice.content.value_or(QString()), QString(R"(You edited the arguments of get-sum. Sent: {"a":40,"b":2})"));
        // The edit is also kept as data next to the text, so it can be recognised without parsing
        // the sentence.
        const Json &record = notice.metadata->at(ToolStep::MetadataKey);
        TESSARY_COMPARE_JSON(record["arguments"], (Json{{"a", 40}, {"b", 2}}));
        TESSARY_COMPARE_JSON(record["editedByUser"], true);
        // The model's own call stays in the conversation as it wrote it.
        QCOMPARE(rig.contents().at(rig.messages().size() - 3), "assistant:" + sumCall);
    }
};

TESSARY_TEST_CLASS(ToolAccessTurnTest)

#include "toolaccesstest.moc"
