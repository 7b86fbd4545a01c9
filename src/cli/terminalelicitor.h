#pragma once

// TerminalElicitor: answers an MCP server's questions for `tessary-cli mcp`. Asking, it writes
// each question on standard error and reads the answers line by line from standard input (a
// terminal or a pipe); end of input cancels. Scripted, it accepts every form with its defaults
// (declining a form whose required fields have none) or declines everything. Addresses are
// never opened unasked: scripted runs decline them.

#include "mcp/elicitor.h"

#include <QCoreApplication>
#include <memory>

namespace tessary::cli {

class StandardInputLines;

class TerminalElicitor : public mcp::Elicitor
{
    Q_DECLARE_TR_FUNCTIONS(TerminalElicitor)

public:
    enum class Mode { Ask, AcceptDefaults, Decline };

    explicit TerminalElicitor(Mode mode);
    ~TerminalElicitor() override;

    QCoro::Task<mcp::ElicitationAnswer> elicit(mcp::ElicitationRequest request, CancellationToken token) override;
    void completed(const QString &server, const QString &elicitationId) override;

    // What the scripted modes answer (also what Ask's tests compare with).
    static mcp::ElicitationAnswer scriptedAnswer(Mode mode, const mcp::ElicitationRequest &request);

private:
    QCoro::Task<mcp::ElicitationAnswer> askForm(const mcp::ElicitationRequest &request, CancellationToken token);
    QCoro::Task<mcp::ElicitationAnswer> askUrl(const mcp::ElicitationRequest &request, CancellationToken token);
    // The next line of input; none at its end or when `token` is cancelled.
    QCoro::Task<std::optional<QString>> readLine(CancellationToken token);

    Mode m_mode;
    std::unique_ptr<StandardInputLines> m_input;
};

} // namespace tessary::cli
