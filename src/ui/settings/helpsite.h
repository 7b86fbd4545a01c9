#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tessary::ui {

// Where the help pages are and whom to write to, as the build set them
// (TESSARY_HELP_BASE_URL, TESSARY_CONTACT_ADDRESS). Without a configured base URL the pages
// that come with the program are used: the installed copy beside the executable, or the build
// tree's copy when the program runs from the build.
class HelpSite : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl baseUrl READ baseUrl CONSTANT)
    Q_PROPERTY(QString contactAddress READ contactAddress CONSTANT)
    Q_PROPERTY(QUrl aboutUrl READ aboutUrl CONSTANT)
    Q_PROPERTY(QUrl howToUseUrl READ howToUseUrl CONSTANT)
    Q_PROPERTY(QUrl privacyPolicyUrl READ privacyPolicyUrl CONSTANT)
    Q_PROPERTY(QUrl termsUrl READ termsUrl CONSTANT)
    Q_PROPERTY(QUrl contactUrl READ contactUrl CONSTANT)
public:
    explicit HelpSite(QObject *parent = nullptr);
    HelpSite(const QUrl &baseUrl, const QString &contactAddress, QObject *parent = nullptr);

    // The bundled pages for a program whose executable lies in `applicationDir`.
    static QUrl bundledPagesUrl(const QString &applicationDir);

    QUrl baseUrl() const { return m_baseUrl; }
    QString contactAddress() const { return m_contactAddress; }
    QUrl aboutUrl() const { return page(QStringLiteral("/public/index.html")); }
    QUrl howToUseUrl() const { return page(QStringLiteral("/public/index.html"), QStringLiteral("how-to-use")); }
    QUrl privacyPolicyUrl() const { return page(QStringLiteral("/privacy-policy.html")); }
    QUrl termsUrl() const { return page(QStringLiteral("/terms-and-conditions.html")); }
    // mailto:ADDRESS?subject=Tessary
    QUrl contactUrl() const;

    // Why `url` did not open, in words for the user: the pages that came with the program are
    // missing, or no program is set up to open web pages.
    Q_INVOKABLE QString whyNotOpened(const QUrl &url) const;

private:
    QUrl page(const QString &path, const QString &fragment = {}) const;

    QUrl m_baseUrl;
    QString m_contactAddress;
};

} // namespace tessary::ui
