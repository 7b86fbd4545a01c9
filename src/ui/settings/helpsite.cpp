/*
 * Builds the addresses of the help pages and the contact mail link, and explains a failed opening
 * in words for the user. The default constructor picks the base URL from the build's setting or
 * from the bundled copy, and the page getters append their paths to it. Base and contact address
 * are fixed at construction.
 */
#include "ui/settings/helpsite.h"

#include "helpsiteconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tessary::ui {

HelpSite::HelpSite(QObject *parent)
    : HelpSite(QStringLiteral(TESSARY_HELP_BASE_URL).isEmpty()
                   ? bundledPagesUrl(QCoreApplication::applicationDirPath())
                   : QUrl(QStringLiteral(TESSARY_HELP_BASE_URL)),
               QStringLiteral(TESSARY_CONTACT_ADDRESS), parent)
{
}

HelpSite::HelpSite(const QUrl &baseUrl, const QString &contactAddress, QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
    , m_contactAddress(contactAddress)
{
}

QUrl HelpSite::bundledPagesUrl(const QString &applicationDir)
{
    const QString installed = QDir::cleanPath(applicationDir + QLatin1Char('/') + QStringLiteral(TESSARY_HELP_INSTALLED_RELATIVE));
    // The index page decides, not the directory: an installed directory without it falls back to
    // the build tree.
    const bool isInstalled = QFileInfo::exists(installed + QStringLiteral("/public/index.html"));
    return QUrl::fromLocalFile(isInstalled ? installed : QStringLiteral(TESSARY_HELP_BUILD_DIR));
}

QUrl HelpSite::page(const QString &path, const QString &fragment) const
{
    QString base = m_baseUrl.toString();
    // The paths passed in begin with a slash, so "help//" plus "/privacy-policy.html" becomes
    // "help/privacy-policy.html".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + path);
    if (!fragment.isEmpty())
        url.setFragment(fragment);
    return url;
}

QUrl HelpSite::contactUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(m_contactAddress);
    url.setQuery(QStringLiteral("subject=Tessary"));
    return url;
}

QString HelpSite::whyNotOpened(const QUrl &url) const
{
    if (url.isLocalFile()) {
        const QString path = url.toLocalFile();
        if (!QFileInfo::exists(path))
            return tr("Could not open the help page: it is not installed (%1 is missing).").arg(path);
        return tr("Could not open the help page %1: no program to show web pages is set up on this "
                  "computer. Open the file in a web browser.")
            .arg(path);
    }
    // The message shows only the bare address: the mail link, for example, loses its
    // "?subject=Tessary".
    return tr("Could not open %1: no web browser is set up on this computer.")
        .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
}

} // namespace tessary::ui
