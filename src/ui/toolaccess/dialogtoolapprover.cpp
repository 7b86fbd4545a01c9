/*
 * Puts tool calls to the user through a queue whose front request is the one on show. approve
 * prepares the display text, queues the request and suspends until an answer comes; allow and
 * allowEdited answer the front request. The getters read that same request and return empty
 * strings when there is none. Edited arguments must pass checkEditedArguments, and a failed check
 * leaves the request waiting.
 */
#include "ui/toolaccess/dialogtoolapprover.h"

#include "argumentscheck.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcApproval, "tessary.approval")

namespace tessary::ui {

DialogToolApprover::DialogToolApprover(QObject *parent)
    : QObject(parent)
    , m_queue(ToolApproval::CannotShow, [this] { Q_EMIT currentChanged(); })
{
}

DialogToolApprover::~DialogToolApprover() = default;

void DialogToolApprover::setWindow(QWindow *window)
{
    m_queue.setWindow(this, window);
}

QCoro::Task<ToolApprovalAnswer> DialogToolApprover::approve(ToolApprovalRequest request, CancellationToken cancelled)
{
    // Tested before the window, so a call that is already cancelled gets NoAnswer even when there
    // is nowhere to show it.
    if (cancelled.isCancelled())
        co_return ToolApproval::NoAnswer;
    if (!m_queue.canShow()) {
        qCInfo(lcApproval, "no window to ask about a call of %s on %s", qPrintable(request.tool),
            qPrintable(request.server));
        co_return ToolApproval::CannotShow;
    }
    Shown shown;
    // Must come before the move below, which takes the arguments away with the request.
    shown.argumentsText = showableArguments(request.arguments);
    shown.request = std::move(request);
    QCoro::Task<ToolApprovalAnswer> asking
        = m_queue.ask(std::move(shown), std::move(cancelled), ToolApproval::NoAnswer);
    co_return co_await std::move(asking);
}

const DialogToolApprover::Shown *DialogToolApprover::shown() const
{
    const auto *question = m_queue.front();
    return question ? &question->request : nullptr;
}

QString DialogToolApprover::server() const
{
    return shown() ? shown()->request.server : QString();
}

QString DialogToolApprover::tool() const
{
    return shown() ? shown()->request.tool : QString();
}

QString DialogToolApprover::argumentsText() const
{
    return shown() ? shown()->argumentsText : QString();
}

bool DialogToolApprover::allows(ToolApproval approval)
{
    return approval == ToolApproval::Allow || approval == ToolApproval::AllowInConversation
        || approval == ToolApproval::AllowAlways;
}

void DialogToolApprover::allow(ToolApproval approval)
{
    if (allows(approval))
        m_queue.answerFront({approval});
}

QString DialogToolApprover::argumentsProblem(const QString &argumentsText) const
{
    // shown() is null when the queue is empty, so this test has to come before it is dereferenced.
    if (m_queue.empty())
        return QString();
    return checkEditedArguments(argumentsText, shown()->request.inputSchema).problem;
}

bool DialogToolApprover::allowEdited(ToolApproval approval, const QString &argumentsText)
{
    if (m_queue.empty() || !allows(approval))
        return false;
    // Checked here whatever argumentsProblem said earlier, as the text may have changed since. The
    // check also yields the parsed object that goes into the answer.
    ArgumentsCheck check = checkEditedArguments(argumentsText, shown()->request.inputSchema);
    if (!check.passed())
        return false;
    // What was shown last is what is sent: the value of the text in the editor.
    m_queue.answerFront({approval, std::move(check.arguments)});
    return true;
}

QString DialogToolApprover::showableArguments(const Json &arguments)
{
    const QString dumped = indentedJson(arguments);
    QString shown;
    shown.reserve(std::min(dumped.size(), MaxShownArguments) + 64);
    qsizetype i = 0;
    // The limit is tested before each character, so a last one written as escapes can carry the
    // text slightly past it.
    while (i < dumped.size() && shown.size() < MaxShownArguments) {
        // A surrogate pair is taken as one code point, so that its category is right and the cut
        // cannot split it.
        const bool pair = dumped.at(i).isHighSurrogate() && i + 1 < dumped.size() && dumped.at(i + 1).isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(dumped.at(i), dumped.at(i + 1)) : dumped.at(i).unicode();
        const qsizetype length = pair ? 2 : 1;
        // Controls below 0x7f are left alone because the dump's own line breaks are among them.
        const auto category = QChar::category(code);
        // Outside strings the dump holds only ASCII, so every such character is inside a
        // string, where its \u escape means the same value.
        if (category == QChar::Other_Format || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph || (category == QChar::Other_Control && code >= 0x7f)
            || category == QChar::Other_Surrogate) {
            for (qsizetype k = 0; k < length; ++k)
                shown += QStringLiteral("\\u%1").arg(dumped.at(i + k).unicode(), 4, 16, QLatin1Char('0'));
        } else {
            shown += dumped.mid(i, length);
        }
        i += length;
    }
    // i counts characters of the dump, not of the longer escaped text: a plain dump of 200,050
    // characters reports 50 more.
    if (i < dumped.size())
        shown += QLatin1Char('\n') + tr("… (%1 more characters not shown)").arg(dumped.size() - i);
    return shown;
}

} // namespace tessary::ui
