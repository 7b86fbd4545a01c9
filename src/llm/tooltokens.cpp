/*
 * Counts tokens on a pool thread and caches them by text. countText answers from m_known or
 * collects the text in m_pending; startPending moves the batch to m_running and the pool, and a
 * closure back on the application's thread stores the results and emits counted, so that callers
 * can ask again.
 */
#include "tooltokens.h"

#include "tokencounter.h"
#include "toolprompt.h"

#include <QCoreApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>
#include <QThreadPool>

Q_LOGGING_CATEGORY(lcToolTokens, "tessary.llm.tokens")

namespace tessary {

std::optional<qsizetype> ToolTokens::count(const Json &tool)
{
    return countText(toolPromptPart(tool));
}

std::optional<qsizetype> ToolTokens::countText(const QString &part)
{
    if (const auto found = m_known.constFind(part); found != m_known.cend())
        return *found;
    // A text already on the pool is not queued again, so callers may ask repeatedly while they
    // wait.
    if (!m_running.contains(part))
        m_pending.insert(part);
    // The queued call runs once control is back in the event loop, so a loop over 50 new tools
    // makes one batch, not 50.
    if (!m_startQueued && !m_pending.isEmpty()) {
        m_startQueued = true;
        QMetaObject::invokeMethod(this, &ToolTokens::startPending, Qt::QueuedConnection);
    }
    return std::nullopt;
}

qsizetype ToolTokens::countNow(const Json &tool)
{
    return TokenCounter::o200k().count(toolPromptPart(tool));
}

QString ToolTokens::figure(qsizetype count)
{
    return QCoreApplication::translate("ToolTokens", "\u2248 %1 tokens").arg(QLocale().toString(count));
}

QString ToolTokens::figureHint()
{
    return QCoreApplication::translate("ToolTokens",
                                       "Tokens of the tool-use prompt, counted with the o200k_base tokenizer; "
                                       "approximate for models with other tokenizers");
}

bool ToolTokens::isHeavy(std::optional<qsizetype> tokens, std::optional<qint64> contextWindow)
{
    // The share must be exceeded: with a window of 8000, 800 tokens are not heavy and 801 are.
    return tokens && contextWindow && *contextWindow > 0 && double(*tokens) > HeavyShare * double(*contextWindow);
}

QString ToolTokens::heavyNote()
{
    return QCoreApplication::translate("ToolTokens", "Takes more than %1% of the model's context").arg(qRound(HeavyShare * 100));
}

void ToolTokens::startPending()
{
    m_startQueued = false;
    if (m_pending.isEmpty())
        return;
    QStringList parts(m_pending.cbegin(), m_pending.cend());
    m_running.unite(m_pending);
    m_pending.clear();
    QPointer<ToolTokens> self(this);
    QThreadPool::globalInstance()->start([self, parts = std::move(parts)] {
        QHash<QString, qsizetype> counts;
        try {
            for (const QString &part : parts)
                counts.insert(part, TokenCounter::o200k().count(part));
        } catch (const std::exception &error) {
            // Only a program built without its ranks gets here: the figures stay unknown.
            qCWarning(lcToolTokens) << "cannot count tokens:" << error.what();
        }
        // The sets and the cache are touched on the application's thread, so they need no lock,
        // and self is tested there too. ToolTokens must therefore live on that thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, parts, counts = std::move(counts)] {
                if (!self)
                    return;
                // Cleared before the insert, so the new counts are kept.
                if (self->m_known.size() + counts.size() > MaxKept)
                    self->m_known.clear();
                for (const QString &part : parts)
                    self->m_running.remove(part);
                for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                    self->m_known.insert(it.key(), it.value());
                Q_EMIT self->counted();
            },
            Qt::QueuedConnection);
    });
}

} // namespace tessary
