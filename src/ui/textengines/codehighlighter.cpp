/*
 * Turns code into highlighted HTML by posting script calls to a worker and keeping the results in
 * a cache on the caller's side. Names and aliases are first resolved against a list read once in
 * the constructor, so text in an unlisted language never reaches the worker. A caller can ask
 * cached() for an immediate answer and await highlight() otherwise; both use the same key.
 */
#include "codehighlighter.h"

#include "base/oneshot.h"
#include "highlightscript.h"
#include "scriptworker.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcHighlight, "tessary.ui.highlight")

using namespace std::chrono_literals;

namespace tessary::ui {

namespace {
constexpr auto highlightLimit = 2s;
// Cost in characters: about 16 MiB of highlighted HTML.
constexpr qsizetype cacheChars = 8 * 1024 * 1024;

QString cacheKey(const QString &language, const QString &code)
{
    // The null character keeps the parts apart: without it, language "c" with code "ss x" and
    // language "css" with code " x" would share a key.
    return language + QChar(0) + code;
}

struct ClassColours
{
    const char *selector;
    const char *light;
    const char *dark;
    bool bold = false;
    bool italic = false;
};

// Two palettes in the spirit of the app's theme, readable on the code block's background (the
// inverse of the surface: dark in the light theme and light in the dark theme).
constexpr ClassColours classColours[] = {
    {".hljs-comment, .hljs-quote", "#9aa0a6", "#5f6368", false, true},
    {".hljs-keyword, .hljs-selector-tag, .hljs-literal, .hljs-doctag, .hljs-meta .hljs-keyword", "#c792ea", "#7b1fa2", true},
    {".hljs-string, .hljs-regexp, .hljs-addition, .hljs-meta .hljs-string", "#a5d6a7", "#2e7d32"},
    {".hljs-number, .hljs-symbol, .hljs-bullet, .hljs-link", "#ffcc80", "#b35c00"},
    {".hljs-title, .hljs-section, .hljs-name, .hljs-selector-id, .hljs-selector-class", "#82aaff", "#1565c0", true},
    {".hljs-type, .hljs-built_in, .hljs-class, .hljs-params", "#ffcb6b", "#8d6e00"},
    {".hljs-attr, .hljs-attribute, .hljs-variable, .hljs-template-variable, .hljs-property", "#f78c6c", "#c62828"},
    {".hljs-meta, .hljs-tag, .hljs-subst, .hljs-operator, .hljs-punctuation", "#89ddff", "#00838f"},
    {".hljs-deletion", "#ef9a9a", "#b71c1c"},
    {".hljs-emphasis", nullptr, nullptr, false, true},
    {".hljs-strong", nullptr, nullptr, true},
};
} // namespace

CodeHighlighter::CodeHighlighter(std::shared_ptr<ScriptWorker> worker, QObject *parent)
    : QObject(parent)
    , m_worker(std::move(worker))
    , m_cache(cacheChars)
{
    // One line per shipped language: its name, then its aliases (made at build time).
    QFile list(QStringLiteral(":/textengines/highlight-languages.txt"));
    // Without the list no name resolves, so every later highlight() gives std::nullopt and code
    // stays plain.
    if (!list.open(QIODevice::ReadOnly)) {
        qCWarning(lcHighlight) << "the list of highlighted languages is missing";
        return;
    }
    const QStringList lines = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList names = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        m_languages.append(names.first());
        // A line "cpp cc h" maps all three names to cpp. An alias that two lines share goes to the
        // later one, as insert() replaces.
        for (const QString &name : names)
            m_names.insert(name.toLower(), names.first());
    }
    m_languages.sort();
}

CodeHighlighter::~CodeHighlighter() = default;

QString CodeHighlighter::languageName(const QString &nameOrAlias) const
{
    return m_names.value(nameOrAlias.trimmed().toLower());
}

QStringList CodeHighlighter::languages() const
{
    return m_languages;
}

std::optional<QString> CodeHighlighter::cached(const QString &language, const QString &code) const
{
    // The key uses the resolved name, so a language and its aliases share one entry.
    const QString name = languageName(language);
    if (name.isEmpty())
        return std::nullopt;
    if (const QString *html = m_cache.object(cacheKey(name, code)))
        return *html;
    return std::nullopt;
}

// The parameters are taken by value because the coroutine can outlive the caller's strings.
QCoro::Task<std::optional<QString>> CodeHighlighter::highlight(QString language, QString code)
{
    const QString name = languageName(language);
    if (name.isEmpty() || code.size() > maxCodeLength)
        co_return std::nullopt;
    const QString key = cacheKey(name, code);
    if (const QString *html = m_cache.object(key))
        co_return *html;

    OneShot<std::optional<QString>> result;
    // The job captures copies and not `this`, so it may still run after the highlighter is gone.
    m_worker->post([result, name, code](ScriptWorker::Hosts &hosts) {
        const auto call = hosts.highlight.call(highlightscript::function(), {name, code}, highlightLimit);
        std::optional<QString> html;
        if (call.error.isEmpty())
            html = call.value.toString();
        else
            qCWarning(lcHighlight) << "highlighting" << name << "failed:" << call.error;
        // The job runs on the worker, so the result is handed to the application object's thread,
        // where the awaiting coroutine goes on.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [result, html] { result.setValue(html); });
    });
    // The highlighter may be destroyed during the wait. The key and the result live in the
    // coroutine's frame, so only the cache needs this guard.
    QPointer<CodeHighlighter> self(this);
    const std::optional<QString> html = co_await result.wait();
    // Failures are not cached, so the same code is tried again next time. The cache owns the new
    // string, and even an empty result costs 1.
    if (self && html)
        self->m_cache.insert(key, new QString(*html), std::max<qsizetype>(1, html->size()));
    co_return html;
}

QString CodeHighlighter::styleSheet(bool dark) const
{
    QString css;
    for (const ClassColours &entry : classColours) {
        css += QLatin1String(entry.selector) + QStringLiteral(" {");
        // An entry without a colour sets only weight or style: .hljs-strong becomes ".hljs-strong
        // { font-weight: bold; }".
        if (const char *colour = dark ? entry.dark : entry.light)
            css += QStringLiteral(" color: %1;").arg(QLatin1String(colour));
        if (entry.bold)
            css += QStringLiteral(" font-weight: bold;");
        if (entry.italic)
            css += QStringLiteral(" font-style: italic;");
        css += QStringLiteral(" }\n");
    }
    return css;
}

} // namespace tessary::ui
