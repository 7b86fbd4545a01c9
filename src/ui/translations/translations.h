#pragma once

#include <QLocale>
#include <QTranslator>

#include <memory>
#include <vector>

namespace tessary {

// The texts of the window in the user's language, installed while the object lives: the English
// plural forms of our source texts, our own catalogue for `locale` (built from i18n/ and
// embedded), and the toolkit's own (standard buttons, dialogs). `locale` also becomes the default
// one, so numbers and dates are shown in its form. A language without a catalogue leaves the
// source texts (English) in place.
class Translations
{
public:
    explicit Translations(const QLocale &locale);
    ~Translations();
    Translations(const Translations &) = delete;
    Translations &operator=(const Translations &) = delete;

    // The language our own catalogue was found for ("de"), or empty when the source texts show.
    QString language() const { return m_language; }

private:
    bool install(std::unique_ptr<QTranslator> translator);

    QLocale m_previousDefault;
    std::vector<std::unique_ptr<QTranslator>> m_installed;
    QString m_language;
};

} // namespace tessary
