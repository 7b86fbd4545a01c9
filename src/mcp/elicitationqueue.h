#pragma once

// ElicitationQueue: one question at a time. Several servers (or one server several times) may
// ask at once; the user sees them one after another, in the order they came. A request that is
// cancelled while it waits its turn is never shown.

#include "mcp/elicitor.h"

#include "base/oneshot.h"

#include <deque>
#include <memory>

namespace tessary::mcp {

class ElicitationQueue : public Elicitor
{
public:
    // `inner` asks the user; it is handed one request at a time.
    explicit ElicitationQueue(std::shared_ptr<Elicitor> inner);
    ~ElicitationQueue() override;

    QCoro::Task<ElicitationAnswer> elicit(ElicitationRequest request, CancellationToken token) override;
    void completed(const QString &server, const QString &elicitationId) override;

    // Requests waiting for their turn (the one being asked not counted).
    int waiting() const;

private:
    void next();

    std::shared_ptr<Elicitor> m_inner;
    std::deque<OneShot<Unit>> m_turns; // each waiting request's turn
    bool m_asking = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tessary::mcp
