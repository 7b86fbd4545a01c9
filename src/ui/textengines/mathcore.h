#pragma once

#include "mathrenderer.h"

#include <QCache>

#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tessary::ui {

// The formula cache and the queue to the script worker, shared by MathRenderer (GUI thread) and
// the image provider (Qt Quick's image reader thread); every member is safe from any thread.
class MathCore
{
public:
    using Done = std::function<void(const MathImage &)>;

    explicit MathCore(std::shared_ptr<ScriptWorker> worker);

    std::optional<MathImage> cached(const MathRequest &request) const;
    // Calls `done` with the image: at once when cached, else later on the worker thread. A
    // request equal to one in flight waits for that one instead of drawing again.
    void request(const MathRequest &request, Done done);

private:
    // What a job on the worker touches: owned jointly with the jobs in flight, holding no
    // reference to the worker, so a job never ends up destroying the worker from its own thread.
    struct State
    {
        std::mutex mutex;
        QCache<QString, MathImage> cache;
        std::unordered_map<QString, std::vector<Done>> waiting;
    };
    static void draw(State &state, ScriptHost &host, const MathRequest &request);

    std::shared_ptr<ScriptWorker> m_worker;
    std::shared_ptr<State> m_state;
};

} // namespace tessary::ui
