#include "linkopener.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace tessary::ui {

Q_LOGGING_CATEGORY(lcLinks, "tessary.ui.links")

LinkOpener::LinkOpener(Backend backend, QObject *parent)
    : QObject(parent)
    , m_backend(backend ? std::move(backend) : Backend([](const QUrl &url) { return QDesktopServices::openUrl(url); }))
{
}

void LinkOpener::setLocalPages(const QUrl &folder)
{
    m_localPages = folder.isLocalFile() ? QFileInfo(folder.toLocalFile()).canonicalFilePath() : QString();
}

bool LinkOpener::isAllowed(const QUrl &url) const
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file")) {
        // The canonical path, so neither "..", nor a link, leads out of the folder.
        const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
        return !m_localPages.isEmpty() && !path.isEmpty() && path.startsWith(m_localPages + QLatin1Char('/'))
            && url.host().isEmpty();
    }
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
