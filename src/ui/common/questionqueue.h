#pragma once

#include "base/cancellation.h"
#include "base/oneshot.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <deque>
#include <functional>
#include <memory>

namespace tessary::ui {

// The questions a dialog puts to the user, one at a time, in the order they came. The view
// object that owns the queue shows front() and answers it; a question whose wait is cancelled
// leaves the queue (the dialog closes when it was the one shown); when the window the dialog
// belongs to is hidden or destroyed, or the queue goes, every question left gets the answer
// `unshown`. Without a visible window nothing is asked.
template <typename Request, typename Answer> class QuestionQueue
{
public:
    struct Question
    {
        Request request;
        int number = 0; // changes with every question shown, so a dialog starts afresh
        OneShot<Answer> result;
    };

    // `changed` runs whenever the question in front changes, before the answered one resumes,
    // so a dialog never shows an answered question.
    QuestionQueue(Answer unshown, std::function<void()> changed)
        : m_unshown(std::move(unshown))
        , m_changed(std::move(changed))
    {
    }

    ~QuestionQueue()
    {
        *m_alive = false;
        QObject::disconnect(m_visibility);
        QObject::disconnect(m_destroyed);
        // The askers still waiting learn that nobody will answer them.
        std::deque<std::shared_ptr<Question>> left;
        left.swap(m_queue);
        for (const auto &question : left)
            question->result.setValue(m_unshown);
    }

    QuestionQueue(const QuestionQueue &) = delete;
    QuestionQueue &operator=(const QuestionQueue &) = delete;

    // The window the questions are shown in; without one, or while it is hidden, nothing can be
    // asked. `context` (the queue's owner) holds the connections.
    void setWindow(QObject *context, QWindow *window)
    {
        QObject::disconnect(m_visibility);
        QObject::disconnect(m_destroyed);
        m_window = window;
        if (!window) {
            answerAll(m_unshown);
            return;
        }
        // A window that goes away (the app quitting) takes the open questions with it.
        m_visibility = QObject::connect(window, &QWindow::visibleChanged, context, [this](bool visible) {
            if (!visible)
                answerAll(m_unshown);
        });
        m_destroyed = QObject::connect(window, &QObject::destroyed, context, [this] { answerAll(m_unshown); });
    }

    bool canShow() const { return m_window && m_window->isVisible(); }

    // Queues `request` and waits for its answer; `cancelled` when `token` is cancelled first.
    // The caller checks canShow() before.
    QCoro::Task<Answer> ask(Request request, CancellationToken token, Answer cancelled)
    {
        auto question = std::make_shared<Question>();
        question->request = std::move(request);
        question->number = m_nextNumber++;
        const OneShot<Answer> result = question->result;
        m_queue.push_back(question);
        m_changed();

        QObject guard; // ends the cancellation hook with this wait
        token.onCancel(&guard, [this, alive = m_alive, raw = question.get(), cancelled] {
            if (*alive)
                remove(raw, cancelled);
        });
        question.reset(); // the queue alone keeps it
        co_return co_await result.wait();
    }

    bool empty() const { return m_queue.empty(); }
    const Question *front() const { return m_queue.empty() ? nullptr : m_queue.front().get(); }
    int frontNumber() const { return m_queue.empty() ? 0 : m_queue.front()->number; }
    int waiting() const { return m_queue.empty() ? 0 : int(m_queue.size()) - 1; }

    void answerFront(Answer answer)
    {
        if (!m_queue.empty())
            remove(m_queue.front().get(), std::move(answer));
    }

    // Answers the first question `matches` accepts; false when none does.
    bool answerFirst(const std::function<bool(const Request &)> &matches, Answer answer)
    {
        for (const auto &question : m_queue) {
            if (matches(question->request)) {
                remove(question.get(), std::move(answer));
                return true;
            }
        }
        return false;
    }

    void answerAll(const Answer &answer)
    {
        if (m_queue.empty())
            return;
        std::deque<std::shared_ptr<Question>> answered;
        answered.swap(m_queue);
        m_changed();
        for (const auto &question : answered)
            question->result.setValue(answer);
    }

private:
    void remove(const Question *question, Answer answer)
    {
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (it->get() != question)
                continue;
            const std::shared_ptr<Question> removed = *it;
            m_queue.erase(it);
            m_changed();
            removed->result.setValue(std::move(answer));
            return;
        }
    }

    Answer m_unshown;
    std::function<void()> m_changed;
    std::deque<std::shared_ptr<Question>> m_queue;
    QPointer<QWindow> m_window;
    QMetaObject::Connection m_visibility;
    QMetaObject::Connection m_destroyed;
    int m_nextNumber = 1;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tessary::ui
