#pragma once

// McpAuthorizer: what the HTTP transports ask about authorization, and all they know of it. A
// request carries authorization() as its Authorization header; a request refused with 401 or 403
// asks renew() for something better (a refreshed token, a sign-in, more scopes) and is sent again
// when it says so, at most maxRenewalsPerRequest times. The sign-in itself lives in
// mcp/auth/oauthauthorizer.h.

#include "base/errors.h"

#include <QByteArray>
#include <QCoroTask>

namespace tessary::mcp {

// The server demands a sign-in that cannot happen here (no browser may be opened): the user has
// to sign in first.
class SignInRequiredError : public GeneralError
{
public:
    // How its text begins, and what the window shows for such a server.
    static constexpr auto headline = "Sign-in required";
    using GeneralError::GeneralError;
};

// A sign-in or token request failed; the text names the step.
class SignInError : public GeneralError
{
public:
    using GeneralError::GeneralError;
};

// One refused request, as renew() gets it.
struct AuthRefusal
{
    int status = 0; // 401 or 403
    QByteArray challenge; // the WWW-Authenticate header, as it came
    QByteArray sentAuthorization; // the Authorization header the request carried (empty: none)
};

class McpAuthorizer
{
public:
    // A sign-in, a refresh and a step-up for one request; a server that keeps refusing after
    // that is refused for good (it would otherwise have the user sign in forever).
    static constexpr int maxRenewalsPerRequest = 3;

    virtual ~McpAuthorizer() = default;

    // The Authorization header value for the next request to the server; empty when there is no
    // token yet.
    virtual QByteArray authorization() const = 0;
    // Renews a token that expires soon, before a request goes out. Never throws: a token it could
    // not renew is sent as it is and refused by the server, which leads to renew().
    virtual QCoro::Task<> refreshIfDue() = 0;
    // The server refused a request: gets what may satisfy it. True: send the request again.
    // False: nothing better can be had (the refusal stands). Throws SignInRequiredError,
    // SignInError or CancelledError when the sign-in could not happen.
    virtual QCoro::Task<bool> renew(AuthRefusal refusal) = 0;
};

} // namespace tessary::mcp
