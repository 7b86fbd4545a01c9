#pragma once

#include "chat/toolapprover.h"

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <deque>

namespace tessary::ui {

// Puts each tool call to the user in the window's tool access dialog. Requests are answered one
// at a time, in the order they came; the one being shown is exposed as properties for the
// dialog, which answers through allow() (with a scope, and edited arguments when the user
// changed them), deny() or dismiss(). A request whose turn was stopped
// or superseded leaves the queue (and the dialog closes when it was the one shown). Without a
// visible window there is nowhere to ask: requests are answered CannotShow.
class DialogToolApprover : public QObject, public ToolApprover
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the frame")
    Q_PROPERTY(bool active READ isActive NOTIFY currentChanged)
    // Changes with every request shown, so the dialog starts afresh even when two requests in a
    // row read the same.
    Q_PROPERTY(int requestNumber READ requestNumber NOTIFY currentChanged)
    Q_PROPERTY(QString server READ server NOTIFY currentChanged)
    Q_PROPERTY(QString tool READ tool NOTIFY currentChanged) // empty when the model named none
    Q_PROPERTY(QString argumentsText READ argumentsText NOTIFY currentChanged)
    Q_PROPERTY(int waiting READ waiting NOTIFY currentChanged) // requests queued behind this one
public:
    enum Scope { Once, InConversation, Always };
    Q_ENUM(Scope)

    // Longest arguments text shown; the dialog says how much more there is beyond it.
    static constexpr qsizetype MaxShownArguments = 200'000;

    explicit DialogToolApprover(QObject *parent = nullptr);
    ~DialogToolApprover() override;

    // The window the dialog belongs to; without one, or while it is hidden, nothing can be asked.
    void setWindow(QWindow *window);

    QCoro::Task<ToolApprovalAnswer> approve(ToolApprovalRequest request, CancellationToken cancelled) override;

    bool isActive() const { return !m_queue.empty(); }
    int requestNumber() const;
    QString server() const;
    QString tool() const;
    QString argumentsText() const;
    int waiting() const { return m_queue.empty() ? 0 : int(m_queue.size()) - 1; }

    // Allows the call as the model wrote it.
    Q_INVOKABLE void allow(tessary::ui::DialogToolApprover::Scope scope = Once) { answer({approvalFor(scope)}); }
    // Allows the call with the arguments the user edited, when they pass the check; false
    // (nothing answered) when they do not.
    Q_INVOKABLE bool allowEdited(tessary::ui::DialogToolApprover::Scope scope, const QString &argumentsText);
    // Why the edited text cannot be sent, for the dialog to show; empty when it can.
    Q_INVOKABLE QString argumentsProblem(const QString &argumentsText) const;
    Q_INVOKABLE void deny() { answer(ToolApproval::Deny); }
    // Closed without a choice: a tap outside, Esc or the back action.
    Q_INVOKABLE void dismiss() { answer(ToolApproval::NoAnswer); }

    // The arguments as the dialog shows them: indented JSON, with characters that would be
    // invisible or reorder the text (format characters, line and paragraph separators) written
    // as \u escapes, so the text shown reads as exactly the value that will be sent.
    static QString showableArguments(const Json &arguments);

Q_SIGNALS:
    void currentChanged();

private:
    struct Pending;

    bool canShow() const;
    static ToolApproval approvalFor(Scope scope);
    void answer(ToolApprovalAnswer result);
    void remove(const Pending *pending, ToolApprovalAnswer result);
    void answerAll(ToolApproval result);

    std::deque<std::shared_ptr<Pending>> m_queue;
    QPointer<QWindow> m_window;
    QMetaObject::Connection m_windowVisibility;
    int m_nextNumber = 1;
};

} // namespace tessary::ui
