#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTranslations, "tessary.translations")

namespace tessary {

namespace {

const QString ownDirectory = QStringLiteral(":/i18n");

// The first of the locale's UI languages (LANGUAGE=de:fr, then de_DE, then de) with a catalogue.
std::unique_ptr<QTranslator> catalogue(const QLocale &locale, const QString &name, const QString &directory)
{
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, name, QStringLiteral("_"), directory))
        return nullptr;
    return translator;
}

} // namespace

Translations::Translations(const QLocale &locale)
    : m_previousDefault(QLocale())
{
    QLocale::setDefault(locale);
    // Installed first, so it is asked last: only for what no other catalogue has.
    auto pluralForms = std::make_unique<QTranslator>();
    if (pluralForms->load(QStringLiteral("tessary_en"), ownDirectory))
        install(std::move(pluralForms));
    auto own = catalogue(locale, QStringLiteral("tessary"), ownDirectory);
    if (own && !own->language().startsWith(QLatin1String("en"))) {
        m_language = own->language();
        install(std::move(own));
    }
    // The toolkit's catalogues are a distribution's package; without them its few texts stay English.
    const QString qtDirectory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const QString &name : {QStringLiteral("qtbase"), QStringLiteral("qtdeclarative")})
        install(catalogue(locale, name, qtDirectory));
    qCInfo(lcTranslations) << "locale" << locale.name() << "texts in"
                           << (m_language.isEmpty() ? QStringLiteral("English") : m_language);
}

Translations::~Translations()
{
    for (const auto &translator : m_installed)
        QCoreApplication::removeTranslator(translator.get());
    QLocale::setDefault(m_previousDefault);
}

bool Translations::install(std::unique_ptr<QTranslator> translator)
{
    if (!translator)
        return false;
    QCoreApplication::installTranslator(translator.get());
    m_installed.push_back(std::move(translator));
    return true;
}

} // namespace tessary
