#pragma once

// ToolTokens: what each tool costs in tokens: the o200k_base count of its part of the tool-use
// prompt (toolPromptPart). Counts are made on a pool thread and kept by the part's text, so a
// long tool list never holds up the window and a tool counted once is not counted again; the
// first count also loads the ranks there. For other tokenizers the figure is approximate.

#include "base/json.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace tessary {

class ToolTokens : public QObject
{
    Q_OBJECT

public:
    // Beyond this many kept counts the oldest state is dropped whole (tool lists change rarely).
    static constexpr qsizetype MaxKept = 4096;

    using QObject::QObject;

    // The tool's count when it is known; otherwise nothing, and the count is started: counted()
    // follows once it is known. Tools asked for in one pass of the event loop are counted together.
    std::optional<qsizetype> count(const Json &tool);
    // The same for any text (a whole tool-use prompt).
    std::optional<qsizetype> countText(const QString &text);
    // The count, made here and now (the command line and the benchmark).
    static qsizetype countNow(const Json &tool);

    // A count as the window shows it: "≈ 1,234 tokens" (in the user's locale), and what the
    // figure means, for its tooltip.
    static QString figure(qsizetype count);
    static QString figureHint();

    // Tools that take more than this share of a model's context are marked where they show.
    static constexpr double HeavyShare = 0.1;
    // Whether `tokens` take more than HeavyShare of `contextWindow` (never when it is unknown).
    static bool isHeavy(std::optional<qsizetype> tokens, std::optional<qint64> contextWindow);
    // Why such tools are marked.
    static QString heavyNote();

Q_SIGNALS:
    // New counts are known: ask again.
    void counted();

private:
    void startPending();

    QHash<QString, qsizetype> m_known;
    QSet<QString> m_pending; // asked for, not yet handed to the pool
    QSet<QString> m_running; // on the pool
    bool m_startQueued = false;
};

} // namespace tessary
