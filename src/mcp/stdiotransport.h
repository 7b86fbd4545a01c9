#pragma once

// StdioTransport: an MCP server run as a child process, one JSON-RPC message per line on its
// standard input and output. Its standard error is kept (the last 50 lines) so that a server
// that fails can say why.

#include "mcp/linesplitter.h"
#include "mcp/mcpclient.h"

#include "base/asyncmutex.h"

#include <QPointer>
#include <QProcess>

#include <deque>
#include <map>

namespace tessary::mcp {

class StdioTransport : public McpClient
{
    Q_OBJECT
public:
    static constexpr int keptErrorLines = 50;
    static constexpr qsizetype keptErrorBytes = 64 * 1024;
    static constexpr qsizetype maxLineBytes = 64 * 1024 * 1024;

    explicit StdioTransport(McpServerConfig config, McpClientSettings settings = {}, QObject *parent = nullptr);
    ~StdioTransport() override;

    // Starts the child through the shell with the base environment plus the server's own
    // variables. Throws BadStateError "Server command is not available!" without a command.
    QCoro::Task<> connect() override;
    // Closes the child's input and waits a moment for it to end; asks one that stays to
    // terminate, and kills it after `killAfter`; then ends what it left outside its group. A
    // second call waits for the first to finish.
    QCoro::Task<> disconnect() override;
    QCoro::Task<> sendMessage(JsonRpcMessage message, CancellationToken token = {}) override;
    QString transportName() const override { return QStringLiteral("stdio"); }

    // The last lines of the kept standard error (at most keptErrorLines), oldest first.
    QStringList standardErrorTail() const override;
    qint64 processId() const; // 0 when no child runs

protected:
    QString initializeId() const override { return QStringLiteral("init-1"); }
    QString toolListId() const override { return QStringLiteral("tool-list-1"); }
    std::exception_ptr timeoutError(const QString &id) const override;

private:
    void readStandardOutput();
    void readStandardError();
    void logStandardError(const QByteArray &bytes);
    void onFinished(int exitCode, QProcess::ExitStatus status);
    std::exception_ptr exitError() const;
    void signalGroup(int signal);
    QCoro::Task<> endServer();
    void endOverlongLine();
    void onBytesWritten(qint64 bytes);
    void failFlushWaiters();
    // Ends the server's processes that left its group (see descendants.h).
    QCoro::Task<> endEscapedDescendants();
    void killEscapedDescendantsNow();

    // How long a server may take to end by itself once its input is closed.
    static constexpr std::chrono::milliseconds exitAfterInputEnds{500};
    static constexpr std::chrono::milliseconds reapPoll{20};
    static constexpr int maxReapRounds = 500;

    QPointer<QProcess> m_process;
    LineSplitter m_stdout{maxLineBytes};
    QByteArray m_errorTail; // the last keptErrorBytes of standard error
    QByteArray m_errorLine; // the standard-error line not yet ended, cut at keptErrorLineBytes
    static constexpr qsizetype keptErrorLineBytes = 4000;
    std::exception_ptr m_endedBy; // why we ended the connection ourselves
    AsyncMutex m_writeLock;
    // Lines are appended to the child's input in call order; each sender waits until the bytes
    // up to its line's end have reached the pipe.
    qint64 m_queuedBytes = 0;
    qint64 m_flushedBytes = 0;
    std::multimap<qint64, OneShot<Unit>> m_flushWaiters;
    std::optional<int> m_exitCode;
    qint64 m_pid = 0;
    bool m_disconnecting = false;
    std::optional<OneShot<Unit>> m_ended; // set once disconnect() began; settled when it is done
    QByteArray m_marker; // the environment entry the server's processes carry
};

} // namespace tessary::mcp
