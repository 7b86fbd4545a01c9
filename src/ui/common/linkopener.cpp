#include "linkopener.h"

#include <QDesktopServices>
#include <QLoggingCategory>

namespace tessary::ui {

Q_LOGGING_CATEGORY(lcLinks, "tessary.ui.links")

LinkOpener::LinkOpener(Backend backend, QObject *parent)
    : QObject(parent)
    , m_backend(backend ? std::move(backend) : Backend([](const QUrl &url) { return QDesktopServices::openUrl(url); }))
{
}

bool LinkOpener::isAllowed(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool LinkOpener::openUrl(const QUrl &url)
{
    if (!isAllowed(url)) {
        // Only the scheme is logged: a link may carry a token in its query.
        qCWarning(lcLinks) << "refused to open a link with the scheme" << url.scheme();
        return false;
    }
    return m_backend(url);
}

} // namespace tessary::ui
