/*
 * Draws formulas on the script worker and shares the images through a cache guarded by a mutex. A
 * request is answered from the cache, joins the callbacks already waiting for the same key, or
 * posts a new job. The job draws without holding the lock, then stores the image and calls
 * everyone who waited.
 */
#include "mathcore.h"

#include "scriptworker.h"
#include "svgformula.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMath, "tessary.ui.math")

using namespace std::chrono_literals;

namespace tessary::ui {

namespace {
constexpr auto renderLimit = 5s;
// Cost in KiB: about 64 MiB of formula images.
constexpr qsizetype cacheKiB = 64 * 1024;

qsizetype costOf(const MathImage &image)
{
    // A 400 by 100 image at 4 bytes a pixel is 160000 bytes and costs 156. Error text takes 2
    // bytes a character, hence 512 to the KiB.
    return std::max<qsizetype>(1, image.image.sizeInBytes() / 1024 + image.error.size() / 512);
}
} // namespace

MathCore::MathCore(std::shared_ptr<ScriptWorker> worker)
    : m_worker(std::move(worker))
    , m_state(std::make_shared<State>())
{
    m_state->cache.setMaxCost(cacheKiB);
}

std::optional<MathImage> MathCore::cached(const MathRequest &request) const
{
    std::lock_guard lock(m_state->mutex);
    if (const MathImage *image = m_state->cache.object(request.cacheKey()))
        return *image;
    return std::nullopt;
}

void MathCore::request(const MathRequest &request, Done done)
{
    const QString key = request.cacheKey();
    {
        std::unique_lock lock(m_state->mutex);
        if (const MathImage *image = m_state->cache.object(key)) {
            const MathImage copy = *image;
            // The callback runs unlocked, as it may call back into this class and the mutex is not
            // recursive. It gets a copy because the cached entry can be evicted once the lock is
            // gone.
            lock.unlock();
            done(copy);
            return;
        }
        auto &waiting = m_state->waiting[key];
        waiting.push_back(std::move(done));
        // Only the first waiter for a key posts a job.
        if (waiting.size() > 1)
            return;
    }
    m_worker->post([state = m_state, request](ScriptWorker::Hosts &hosts) { draw(*state, hosts.math, request); });
}

void MathCore::draw(State &state, ScriptHost &host, const MathRequest &request)
{
    MathImage image;
    if (request.tex.size() > MathRenderer::maxTexLength) {
        image.error = QStringLiteral("the formula is longer than %1 characters").arg(MathRenderer::maxTexLength);
    } else {
        const auto result = host.call(QStringLiteral("texToSvg"), {request.tex, request.display, request.pixelSize},
                                      renderLimit);
        if (!result.error.isEmpty()) {
            image.error = result.error;
            if (result.timedOut)
                qCWarning(lcMath) << "a formula took too long and was abandoned";
        } else {
            image = drawSvgFormula(result.value.toString(), request);
        }
    }
    std::vector<Done> waiting;
    const QString key = request.cacheKey();
    {
        // Storing the image and taking the waiters happen under one lock. Otherwise a request
        // could join the list after it was taken and never be called. Errors are stored too, so a
        // failed formula is not retried while its entry lasts.
        std::lock_guard lock(state.mutex);
        state.cache.insert(key, new MathImage(image), costOf(image));
        waiting = std::move(state.waiting[key]);
        state.waiting.erase(key);
    }
    for (const Done &done : waiting)
        done(image);
}

} // namespace tessary::ui
