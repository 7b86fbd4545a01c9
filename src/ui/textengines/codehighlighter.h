#pragma once

#include <QCache>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tessary::ui {

class ScriptWorker;

// Highlights code with highlight.js on the script worker, only in the language a code block
// names (never guessed), cached by language and text. Lives on the GUI thread.
class CodeHighlighter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("CodeHighlighter belongs to TextEngines")

public:
    static constexpr qsizetype maxCodeLength = 256 * 1024;

    CodeHighlighter(std::shared_ptr<ScriptWorker> worker, QObject *parent = nullptr);
    ~CodeHighlighter() override;

    // The shipped language a name or alias stands for (case-insensitive), or empty.
    Q_INVOKABLE QString languageName(const QString &nameOrAlias) const;
    QStringList languages() const;

    std::optional<QString> cached(const QString &language, const QString &code) const;
    // HTML for the inside of a <pre>: escaped text with <span class="hljs-..."> elements.
    // std::nullopt for an unknown language, an over-long code, a script error or a timeout.
    QCoro::Task<std::optional<QString>> highlight(QString language, QString code);

    // The colour of each highlight class for a rich-text <style> element, for the app theme
    // `dark`; a code block draws on the inverse of the surface, so the dark theme gets dark colours.
    Q_INVOKABLE QString styleSheet(bool dark) const;

private:
    std::shared_ptr<ScriptWorker> m_worker;
    QHash<QString, QString> m_names; // name or alias -> language
    QStringList m_languages;
    QCache<QString, QString> m_cache;
};

} // namespace tessary::ui
