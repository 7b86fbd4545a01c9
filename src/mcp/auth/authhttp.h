#pragma once

// The requests of a sign-in (metadata, registration, tokens), each bounded: https only (plain
// http only on this machine's loopback), redirects only within the request's origin and at most
// a few, the answer at most maxBytes and within `timeout`. Failures are SignInErrors whose text
// names the step and the address (without its query): "authorization server metadata at
// https://…: HTTP 404".

#include "base/clock.h"
#include "base/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>

namespace tessary::mcp {

struct AuthHttpSettings
{
    Clock *clock = &Clock::system();
    std::chrono::milliseconds timeout{15'000};
    qsizetype maxBytes = 256 * 1024;
    int maxRedirects = 5;
};

struct AuthHttpReply
{
    int status = 0;
    QByteArray body;
    QUrl url; // where the answer came from, after redirects
    // The body as a JSON object (at most maxJsonDepth deep); nullopt when it is none.
    std::optional<Json> jsonObject() const;
};

// 127.0.0.0/8, ::1 or "localhost".
bool isLoopbackUrl(const QUrl &url);
// Throws SignInError "<step> at <url>: …" unless the URL is https, or http on the loopback.
void requireSecureUrl(const QUrl &url, const QString &step);
// The address as an error shows it.
QString shownAuthUrl(const QUrl &url);

// Sends one request and reads its whole answer, whatever its status. Throws SignInError when no
// answer came (refused connection, time limit, a redirect to another origin, a body too large).
QCoro::Task<AuthHttpReply> authHttpRequest(
    QByteArray verb, QNetworkRequest request, QByteArray body, AuthHttpSettings settings, QString step);
// A GET answered with 200 and a JSON object; anything else throws SignInError naming the step.
QCoro::Task<Json> fetchJsonObject(QUrl url, AuthHttpSettings settings, QString step);

} // namespace tessary::mcp
