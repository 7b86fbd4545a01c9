#include "modellisting.h"

#include "base/errors.h"
#include "base/json.h"

#include <QCoroNetworkReply>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace tessary {

Q_LOGGING_CATEGORY(lcModelListing, "tessary.llm.listing")

namespace {
QString listingPath(LLMProvider provider)
{
    return provider == LLMProvider::ollama ? QStringLiteral("/api/tags") : QStringLiteral("/v1/models");
}
} // namespace

QNetworkRequest modelListingRequest(LLMProvider provider, const QString &url, const QString &apiKey)
{
    QString base = url.trimmed().isEmpty() ? defaultBaseUrl(provider) : url.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QNetworkRequest request(QUrl(base + listingPath(provider), QUrl::StrictMode));
    request.setRawHeader("Accept", "application/json");
    // The key goes only where it went for the model calls: to the same origin, never further.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    if (provider == LLMProvider::claude) {
        if (!apiKey.isEmpty())
            request.setRawHeader("x-api-key", apiKey.toUtf8());
        for (const auto &[name, value] : providerExtraHeaders(provider))
            request.setRawHeader(name.toUtf8(), value.toUtf8());
    } else if (!apiKey.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    }
    return request;
}

QStringList parseModelListing(LLMProvider provider, const QByteArray &body, int maxModels)
{
    const std::optional<Json> document = parseJson(body);
    const char *listKey = provider == LLMProvider::ollama ? "models" : "data";
    const char *nameKey = provider == LLMProvider::ollama ? "name" : "id";
    if (!document || !document->is_object() || !document->contains(listKey) || !(*document)[listKey].is_array())
        throw GeneralError(QStringLiteral("the model listing is not a list of models"));
    QStringList names;
    for (const Json &entry : (*document)[listKey]) {
        if (names.size() >= maxModels)
            break;
        if (!entry.is_object() || !entry.contains(nameKey) || !entry[nameKey].is_string())
            continue;
        const QString name = toQString(entry[nameKey].get<std::string>()).trimmed();
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    return names;
}

QCoro::Task<QStringList> listProviderModels(QNetworkAccessManager *network, LLMProvider provider, QString url,
                                            QString apiKey, ModelListingLimits limits)
{
    QNetworkRequest request = modelListingRequest(provider, url, apiKey);
    if (!request.url().isValid() || request.url().host().isEmpty())
        throw GeneralError(QStringLiteral("the address is not a web address"));
    request.setTransferTimeout(int(limits.timeout.count()));
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(network->get(request), [](QNetworkReply *r) {
        r->abort();
        r->deleteLater();
    });
    QPointer<QNetworkReply> guard = reply.get();
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), [guard, limits](qint64 received, qint64) {
        if (guard && received > limits.maxBytes)
            guard->abort();
    });
    co_await reply.get();
    if (!guard) { // the network manager went away with its replies
        reply.release();
        throw CancelledError();
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        // The provider and the outcome only: neither the key nor the reply body is logged.
        qCInfo(lcModelListing) << "model listing of" << providerName(provider) << "failed: HTTP" << status
                               << reply->error();
        throw GeneralError(QStringLiteral("the model listing failed (HTTP %1)").arg(status));
    }
    // The progress check may come too late for a body that arrived in one piece.
    const QByteArray body = reply->read(limits.maxBytes + 1);
    if (body.size() > limits.maxBytes)
        throw GeneralError(QStringLiteral("the model listing is too large"));
    co_return parseModelListing(provider, body, limits.maxModels);
}

} // namespace tessary
