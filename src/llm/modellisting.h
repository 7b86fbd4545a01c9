#pragma once

// The models a provider's own service lists, for the Add LLM sheet to offer beside the catalogue:
// OpenAI, DeepSeek and Grok answer `GET {base}/v1/models` with {"data": [{"id": ...}]}, Claude
// the same path with its key and version headers, Ollama `GET {base}/api/tags` with
// {"models": [{"name": ...}]}. The reply is bounded in time and size; any failure is an Error
// whose text never carries the key.

#include "llmprovider.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>

#include <chrono>

class QNetworkAccessManager;

namespace tessary {

struct ModelListingLimits
{
    std::chrono::milliseconds timeout{10000};
    qint64 maxBytes = 4 * 1024 * 1024;
    int maxModels = 2000;
};

// `url` replaces the provider's default base address when not empty.
QNetworkRequest modelListingRequest(LLMProvider provider, const QString &url, const QString &apiKey);

// The model names in the order listed, without empty or repeated names; throws GeneralError
// when the body is not the provider's listing.
QStringList parseModelListing(LLMProvider provider, const QByteArray &body, int maxModels = 2000);

QCoro::Task<QStringList> listProviderModels(QNetworkAccessManager *network, LLMProvider provider, QString url,
                                            QString apiKey, ModelListingLimits limits = {});

} // namespace tessary
