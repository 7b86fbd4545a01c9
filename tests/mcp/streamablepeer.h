#pragma once

// A loopback Streamable HTTP MCP peer whose behaviour the test sets: answers as one JSON body or
// as an event stream (with a request of its own before the answer when asked), sessions it can
// end, a GET stream it may refuse, a bearer token it may demand. It serves initialize,
// tools/list (one "echo" tool) and tools/call of echo; `before` may take over any request.

#include "support/testhttpserver.h"

#include "base/json.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <optional>

namespace tessary::test {

class StreamablePeer
{
public:
    enum class Answer { Json, Events };

    Answer answer = Answer::Json;
    QByteArray bearer; // demanded as "Authorization: Bearer ..." when set
    int getStatus = 405; // the answer to a GET
    int initializeStatus = 200;
    QByteArray protocolVersion; // answered on initialize; empty: the one offered
    QByteArray sessionPrefix = "session-";
    bool askRootsFirst = false; // a roots/list request (id 7) on the stream before each answer
    bool endSessionOnEveryRequest = false; // every request in a session (not notifications) is told it ended
    // Takes over a request when it returns a reply.
    std::function<std::optional<ScriptedReply>(const RecordedRequest &)> before;

    StreamablePeer()
    {
        m_server.setKeepAlive(true);
        m_server.setHandler([this](const RecordedRequest &request) { return handle(request); });
        m_server.listen();
    }

    QString url() const { return m_server.url(QStringLiteral("/mcp")).toString(); }
    TestHttpServer &server() { return m_server; }
    int sessionsStarted() const { return m_sessions; }
    const QByteArray &session() const { return m_session; }
    void endSession() { m_session.clear(); }

    // The requests received with `method` (HTTP, e.g. "GET"), and the POSTs whose message has
    // the JSON-RPC method `rpcMethod` (empty: answers to the peer's own requests).
    QList<RecordedRequest> requests(const QByteArray &method, const std::optional<QString> &rpcMethod = std::nullopt) const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest &request : m_server.requests()) {
            if (request.method != method)
                continue;
            if (rpcMethod) {
                const Json message = Json::parse(request.body.toStdString(), nullptr, false);
                if (!message.is_object() || toQString(message.value("method", std::string())) != *rpcMethod)
                    continue;
            }
            out.append(request);
        }
        return out;
    }

    static QByteArray event(const Json &message) { return "event: message\ndata: " + QByteArray::fromStdString(message.dump()) + "\n\n"; }

private:
    ScriptedReply handle(const RecordedRequest &request)
    {
        if (before) {
            if (auto reply = before(request))
                return *reply;
        }
        if (!bearer.isEmpty() && request.header("authorization") != "Bearer " + bearer)
            return ScriptedReply::json(401, R"({"error":"unauthorized"})");
        if (request.method == "GET")
            return getStatus == 200 ? endlessStream() : ScriptedReply::json(getStatus, "");
        if (request.method == "DELETE")
            return ScriptedReply::json(200, "");
        const Json message = Json::parse(request.body.toStdString(), nullptr, false);
        const std::string method = message.value("method", std::string());
        if (method == "initialize") {
            if (initializeStatus != 200)
                return ScriptedReply::json(initializeStatus, R"({"error":"not here"})");
            m_session = sessionPrefix + QByteArray::number(++m_sessions);
            const std::string version = protocolVersion.isEmpty() ? message["params"]["protocolVersion"].get<std::string>()
                                                                  : protocolVersion.toStdString();
            ScriptedReply reply = answerWith(message, Json{{"protocolVersion", version},
                                                           {"capabilities", Json{{"tools", Json::object()}}},
                                                           {"serverInfo", Json{{"name", "peer"}, {"version", "1"}}}});
            reply.headers.append({"Mcp-Session-Id", m_session});
            return reply;
        }
        const bool isRequest = message.contains("id") && message.contains("method");
        if (m_session.isEmpty() || request.header("mcp-session-id") != m_session || (endSessionOnEveryRequest && isRequest)) {
            m_session.clear();
            return ScriptedReply::json(404, R"({"jsonrpc":"2.0","error":{"code":-32001,"message":"Session not found"}})");
        }
        if (!isRequest)
            return ScriptedReply::json(202, ""); // a notification or an answer to us
        if (method == "tools/list")
            return answerWith(message, Json{{"tools", Json::array({Json{{"name", "echo"}, {"inputSchema", Json{{"type", "object"}}}}})}});
        const std::string text = "Echo: " + message["params"]["arguments"].value("message", std::string());
        return answerWith(message, Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}});
    }

    ScriptedReply answerWith(const Json &request, Json result)
    {
        const Json response{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", std::move(result)}};
        if (answer == Answer::Json)
            return ScriptedReply::json(200, QByteArray::fromStdString(response.dump()));
        QByteArray body;
        if (askRootsFirst && request["method"] != "initialize")
            body += event(Json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "roots/list"}});
        body += event(response);
        return ScriptedReply::stream("text/event-stream", body);
    }

    static ScriptedReply endlessStream()
    {
        ScriptedReply reply = ScriptedReply::stream("text/event-stream", ": open\n\n");
        reply.keepOpen = true;
        return reply;
    }

    TestHttpServer m_server;
    QByteArray m_session;
    int m_sessions = 0;
};

} // namespace tessary::test
