#pragma once

// What the two HTTP transports share: reading a reply's status, telling why a request failed in
// words a user can act on, the origin rule, and the configured headers on every request.

#include "mcp/mcpauthorizer.h"
#include "mcp/mcpserverconfig.h"

#include "base/errors.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>

namespace tessary::mcp {

// A refused HTTP request to an MCP server, with the status it got.
class McpHttpError : public GeneralError
{
public:
    McpHttpError(QString message, int status)
        : GeneralError(std::move(message))
        , m_status(status)
    {
    }
    int status() const { return m_status; }

private:
    int m_status;
};

// The reply's HTTP status, 0 when no answer came.
int statusOf(QNetworkReply *reply);

bool sameOrigin(const QUrl &a, const QUrl &b);

// A server's address as messages and logs show it: without user name, password, query and
// fragment, which may carry keys ("?…" says a query was left out). Failure messages reach the
// model as tool results and the log, so a key in the address must not travel with them.
QString urlForMessages(const QUrl &url);

// A redirect that reached us was not followed: requests follow redirects only within their
// origin. Says so, with the target (resolved against the address that answered, and shown as
// urlForMessages() shows it); empty when the reply is no redirect.
QString refusedRedirect(QNetworkReply *reply, const QString &what);

// Where a 307 or 308 within the reply's origin asks for the same request again (a relative
// Location resolved against the address that answered); none for any other answer. POSTs
// follow these themselves: Qt's own re-post fails at times on a connection kept alive.
std::optional<QUrl> repostTarget(QNetworkReply *reply);

// How many redirects one message follows.
inline constexpr int maxRedirects = 5;

// Why a request got no HTTP answer. `what` names the request; the request's address appears
// only as urlForMessages() shows it.
QString transportFailure(QNetworkReply *reply, const QString &what);

// The server at `url` answered `what` with an error status; a 401 says the credentials were
// refused, so that the user looks at the headers first.
McpHttpError statusFailure(const QString &url, const QString &what, int status);

// What Qt may read ahead of us on one reply. Bounded, a fast sender is held back by TCP instead
// of filling memory between two turns of the event loop: the line and event caps apply to what
// we read, not to what Qt buffered.
inline constexpr qint64 replyReadBufferBytes = 1024 * 1024;

// The configured headers, as they are (fromJson checked them).
void setServerHeaders(QNetworkRequest &request, const McpServerConfig &config);

// The authorizer's token, when there is one, in place of a configured Authorization header.
void setAuthorization(QNetworkRequest &request, const McpAuthorizer *authorizer);

// What renew() gets from a refused reply: its status, its challenge and the request's token.
AuthRefusal refusalOf(QNetworkReply *reply);

} // namespace tessary::mcp
