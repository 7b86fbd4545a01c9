#pragma once

// An Elicitor for tests: answers each question with what `answer` gives, or holds it until the
// test settles its `answer` handle; records every question and its token.

#include "mcp/elicitor.h"

#include "base/oneshot.h"

#include <functional>
#include <optional>
#include <vector>

namespace tessary::test {

class TestElicitor : public mcp::Elicitor
{
public:
    struct Asked
    {
        mcp::ElicitationRequest request;
        CancellationToken token;
        OneShot<mcp::ElicitationAnswer> answer;
    };
    std::function<std::optional<mcp::ElicitationAnswer>(const mcp::ElicitationRequest &)> answer;
    std::vector<Asked> asked;

    QCoro::Task<mcp::ElicitationAnswer> elicit(mcp::ElicitationRequest request, CancellationToken token) override
    {
        OneShot<mcp::ElicitationAnswer> held;
        const std::optional<mcp::ElicitationAnswer> now = answer ? answer(request) : std::nullopt;
        asked.push_back({std::move(request), token, held});
        if (now)
            co_return *now;
        co_return co_await held.wait();
    }
};

} // namespace tessary::test
