#include "ui/toolaccess/dialogtoolapprover.h"

#include "argumentscheck.h"
#include "base/oneshot.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcApproval, "tessary.approval")

namespace tessary::ui {

struct DialogToolApprover::Pending
{
    ToolApprovalRequest request;
    QString argumentsText;
    int number = 0;
    OneShot<ToolApprovalAnswer> result;
};

DialogToolApprover::DialogToolApprover(QObject *parent)
    : QObject(parent)
{
}

DialogToolApprover::~DialogToolApprover()
{
    // The turns still waiting learn that nobody will answer them.
    std::deque<std::shared_ptr<Pending>> answered;
    answered.swap(m_queue);
    for (const auto &pending : answered)
        pending->result.setValue(ToolApproval::CannotShow);
}

void DialogToolApprover::setWindow(QWindow *window)
{
    disconnect(m_windowVisibility);
    m_window = window;
    if (window) {
        // A window that goes away (the app quitting) takes the open requests with it.
        m_windowVisibility = connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible)
                answerAll(ToolApproval::CannotShow);
        });
        connect(window, &QObject::destroyed, this, [this] { answerAll(ToolApproval::CannotShow); });
    } else {
        answerAll(ToolApproval::CannotShow);
    }
}

bool DialogToolApprover::canShow() const
{
    return m_window && m_window->isVisible();
}

QCoro::Task<ToolApprovalAnswer> DialogToolApprover::approve(ToolApprovalRequest request, CancellationToken cancelled)
{
    if (cancelled.isCancelled())
        co_return ToolApproval::NoAnswer;
    if (!canShow()) {
        qCInfo(lcApproval, "no window to ask about a call of %s on %s", qPrintable(request.tool), qPrintable(request.server));
        co_return ToolApproval::CannotShow;
    }
    auto pending = std::make_shared<Pending>();
    pending->argumentsText = showableArguments(request.arguments);
    pending->request = std::move(request);
    pending->number = m_nextNumber++;
    const OneShot<ToolApprovalAnswer> result = pending->result;
    m_queue.push_back(pending);
    Q_EMIT currentChanged();

    QPointer<DialogToolApprover> self(this);
    QObject guard; // ends the cancellation hook with this wait
    cancelled.onCancel(&guard, [self, raw = pending.get()] {
        if (self)
            self->remove(raw, ToolApproval::NoAnswer);
    });
    pending.reset(); // the queue alone keeps it
    co_return co_await result.wait();
}

int DialogToolApprover::requestNumber() const
{
    return m_queue.empty() ? 0 : m_queue.front()->number;
}

QString DialogToolApprover::server() const
{
    return m_queue.empty() ? QString() : m_queue.front()->request.server;
}

QString DialogToolApprover::tool() const
{
    return m_queue.empty() ? QString() : m_queue.front()->request.tool;
}

QString DialogToolApprover::argumentsText() const
{
    return m_queue.empty() ? QString() : m_queue.front()->argumentsText;
}

bool DialogToolApprover::allows(ToolApproval approval)
{
    return approval == ToolApproval::Allow || approval == ToolApproval::AllowInConversation
        || approval == ToolApproval::AllowAlways;
}

void DialogToolApprover::allow(ToolApproval approval)
{
    if (allows(approval))
        answer({approval});
}

QString DialogToolApprover::argumentsProblem(const QString &argumentsText) const
{
    if (m_queue.empty())
        return QString();
    return checkEditedArguments(argumentsText, m_queue.front()->request.inputSchema).problem;
}

bool DialogToolApprover::allowEdited(ToolApproval approval, const QString &argumentsText)
{
    if (m_queue.empty() || !allows(approval))
        return false;
    ArgumentsCheck check = checkEditedArguments(argumentsText, m_queue.front()->request.inputSchema);
    if (!check.passed())
        return false;
    // What was shown last is what is sent: the value of the text in the editor.
    answer({approval, std::move(check.arguments)});
    return true;
}

void DialogToolApprover::answer(ToolApprovalAnswer result)
{
    if (!m_queue.empty())
        remove(m_queue.front().get(), result);
}

void DialogToolApprover::remove(const Pending *pending, ToolApprovalAnswer result)
{
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->get() != pending)
            continue;
        const std::shared_ptr<Pending> removed = *it;
        m_queue.erase(it);
        // The dialog moves on before the waiting turn resumes, so it never shows an answered call.
        Q_EMIT currentChanged();
        removed->result.setValue(result);
        return;
    }
}

void DialogToolApprover::answerAll(ToolApproval result)
{
    if (m_queue.empty())
        return;
    std::deque<std::shared_ptr<Pending>> answered;
    answered.swap(m_queue);
    Q_EMIT currentChanged();
    for (const auto &pending : answered)
        pending->result.setValue(result);
}

QString DialogToolApprover::showableArguments(const Json &arguments)
{
    const QString dumped = indentedJson(arguments);
    QString shown;
    shown.reserve(std::min(dumped.size(), MaxShownArguments) + 64);
    qsizetype i = 0;
    while (i < dumped.size() && shown.size() < MaxShownArguments) {
        const bool pair = dumped.at(i).isHighSurrogate() && i + 1 < dumped.size() && dumped.at(i + 1).isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(dumped.at(i), dumped.at(i + 1)) : dumped.at(i).unicode();
        const qsizetype length = pair ? 2 : 1;
        const auto category = QChar::category(code);
        // Outside strings the dump holds only ASCII, so every such character is inside a
        // string, where its \u escape means the same value.
        if (category == QChar::Other_Format || category == QChar::Separator_Line || category == QChar::Separator_Paragraph
            || (category == QChar::Other_Control && code >= 0x7f) || category == QChar::Other_Surrogate) {
            for (qsizetype k = 0; k < length; ++k)
                shown += QStringLiteral("\\u%1").arg(dumped.at(i + k).unicode(), 4, 16, QLatin1Char('0'));
        } else {
            shown += dumped.mid(i, length);
        }
        i += length;
    }
    if (i < dumped.size())
        shown += QLatin1Char('\n') + tr("… (%1 more characters not shown)").arg(dumped.size() - i);
    return shown;
}

} // namespace tessary::ui
