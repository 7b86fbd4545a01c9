#pragma once

// Elicitor: whoever answers a server's elicitation (the window's dialog, the command line's
// questions, a scripted answer). The MCP client hands it each request the server makes, form or
// URL, and sends back what it answers. A request that is cancelled (the chat turn was stopped,
// the server gave up, the client closed) is answered "cancel" by the client whatever the
// elicitor does; the elicitor should close its question then.

#include "mcp/elicitationform.h"

#include "base/cancellation.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

namespace tessary::mcp {

struct ElicitationRequest
{
    enum class Mode { Form, Url };

    QString server; // the server's name as the user knows it
    Mode mode = Mode::Form;
    QString message; // the server's own words, bounded
    ElicitationForm form; // Form
    QUrl url; // Url: the address the server wants opened
    QString elicitationId; // Url: what notifications/elicitation/complete names
    // Url: offered because a tool call failed with "URL elicitation required"; the call is sent
    // again once the user accepted.
    bool fromToolError = false;
};

struct ElicitationAnswer
{
    enum class Action { Accept, Decline, Cancel };

    Action action = Action::Cancel;
    Json content; // Accept in form mode: the field values, checked against the form

    static ElicitationAnswer accept(Json content = Json()) { return {Action::Accept, std::move(content)}; }
    static ElicitationAnswer decline() { return {Action::Decline, Json()}; }
    static ElicitationAnswer cancel() { return {Action::Cancel, Json()}; }
    static const char *actionName(Action action);
};

class Elicitor
{
public:
    virtual ~Elicitor() = default;
    // May take as long as the user takes; `token` is cancelled when the answer is no longer
    // wanted (the caller then answers "cancel" itself).
    virtual QCoro::Task<ElicitationAnswer> elicit(ElicitationRequest request, CancellationToken token) = 0;
    // The URL-mode elicitation `elicitationId` of `server` was completed out of band.
    virtual void completed(const QString &server, const QString &elicitationId)
    {
        Q_UNUSED(server)
        Q_UNUSED(elicitationId)
    }
};

} // namespace tessary::mcp
