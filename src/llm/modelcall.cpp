#include "modelcall.h"

#include "base/networkaccess.h"
#include "replytext.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace tessary {

namespace {

// An error answer is read for its message from at most this much of its body.
constexpr qsizetype maxErrorBodyBytes = 64 * 1024;

int statusOf(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// A failure of the connection itself (refused, unreachable, dropped), as opposed to an HTTP
// status the server chose, which Qt reports with the same error property.
bool isTransportFailure(const QNetworkReply &reply)
{
    const auto error = reply.error();
    if (error == QNetworkReply::NoError)
        return false;
    if ((error >= 1 && error < 200) || error == QNetworkReply::ProtocolFailure)
        return true;
    return !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// A 2xx answer must be JSON or an event stream; a captive portal's page or a website given as
// the base URL is not a model's answer. An answer without a type is given the benefit of the doubt.
void requireModelContentType(const QNetworkReply &reply)
{
    const QByteArray mediaType = replytext::mediaTypeOf(reply.rawHeader("content-type"));
    if (mediaType.isEmpty() || mediaType.contains("json") || mediaType == "text/event-stream")
        return;
    if (mediaType == "text/html" || mediaType == "application/xhtml+xml") {
        throw LLMException(QStringLiteral("unknown_error"), 500,
                           QStringLiteral("the service answered with a web page (HTTP %1), not a model reply — check the URL")
                               .arg(statusOf(reply)));
    }
    throw LLMException(QStringLiteral("unknown_error"), 500,
                       QStringLiteral("the service answered with %1, not a model reply — check the URL")
                           .arg(QString::fromLatin1(mediaType)));
}

// Waits until the reply has bytes to read or has finished.
QCoro::Task<> waitForBytes(QNetworkReply *reply, CancellationToken token)
{
    auto io = qCoro(reply); // named: one made inside the awaiting expression did not survive its wait
    while (reply->bytesAvailable() == 0 && !reply->isFinished()) {
        co_await io.waitForReadyRead(std::chrono::milliseconds(-1));
        token.throwIfCancelled();
    }
}

// Reads enough of an error answer for the provider's message and fails with it.
QCoro::Task<> failWithStatus(QNetworkReply *reply, ReplyWatch *watch, CancellationToken token)
{
    const int status = statusOf(*reply);
    QByteArray body;
    for (;;) {
        const QByteArray bytes = reply->read(maxErrorBodyBytes - body.size());
        if (!bytes.isEmpty())
            watch->noteProgress();
        body += bytes;
        if (body.size() >= maxErrorBodyBytes || (reply->isFinished() && reply->bytesAvailable() == 0))
            break;
        co_await waitForBytes(reply, token);
    }
    QString details = QStringLiteral("HTTP %1").arg(status);
    if (const auto message = LlmClient::errorMessageOf(body))
        details += QStringLiteral(": ") + *message;
    else if (const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();
             !phrase.isEmpty())
        details += QStringLiteral(": ") + phrase;
    throw LLMException(QStringLiteral("http_error"), status, details);
}

} // namespace

std::optional<QString> transportFailure(const QNetworkReply &reply, const ReplyWatch &watch)
{
    if (const auto &expired = watch.expired())
        return *expired;
    if (isTransportFailure(reply))
        return reply.errorString();
    return std::nullopt;
}

QCoro::Task<OpenedCall> openModelCall(CallTarget target)
{
    const qint64 startMs = target.limits.clock->nowMs();
    QNetworkRequest request = target.request;
    // Qt would post again on a redirect by itself; doing it here keeps one POST per answer and
    // the origin check in one place.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (int redirects = 0;; ++redirects) {
        target.token.throwIfCancelled();
        OpenedCall call;
        call.reply.reset(sharedNetworkAccess().post(request, target.body));
        QNetworkReply *const http = call.reply.get();
        if (target.boundReadAhead)
            boundReadBuffer(http, replyReadBufferBytes);
        call.watch = std::make_unique<ReplyWatch>(http, target.limits, startMs);
        target.token.onCancel(http, [http] { http->abort(); });
        co_await waitForBytes(http, target.token);

        if (http->isFinished() && http->bytesAvailable() == 0) {
            if (const auto failure = transportFailure(*http, *call.watch))
                throw LLMException(QStringLiteral("network_error"), target.transportStatus, *failure);
        }
        const int status = statusOf(*http);
        if (status >= 100 && status < 200) {
            // Qt's HTTP/1 reader takes an interim answer such as 103 Early Hints for the final
            // one and drops what follows it.
            throw LLMException(QStringLiteral("network_error"), target.transportStatus,
                               QStringLiteral("the service sent an interim answer (HTTP %1) that could not be read past; "
                                              "the reply was lost")
                                   .arg(status));
        }
        if (status >= 300 && status < 400 && http->hasRawHeader("location")) {
            const QUrl location = request.url().resolved(QUrl::fromEncoded(http->rawHeader("location")));
            if (!sameOrigin(location, request.url())) {
                throw LLMException(QStringLiteral("network_error"), target.transportStatus,
                                   QStringLiteral("the service redirected to another host (%1); not followed")
                                       .arg(location.toString()));
            }
            if ((status == 307 || status == 308) && redirects == maxRedirects) {
                throw LLMException(QStringLiteral("network_error"), target.transportStatus,
                                   QStringLiteral("the service redirected more than %1 times").arg(maxRedirects));
            }
            if (status == 307 || status == 308) {
                request.setUrl(location);
                continue; // the reply is aborted and dropped: its body is not read
            }
        }
        if (status == 0)
            throw LLMException(QStringLiteral("network_error"), target.transportStatus, QStringLiteral("no HTTP answer"));
        if (status < 200 || status >= 300)
            co_await failWithStatus(http, call.watch.get(), target.token);
        requireModelContentType(*http);
        co_return call;
    }
}

} // namespace tessary
