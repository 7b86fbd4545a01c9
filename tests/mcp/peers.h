#pragma once

// Where the real MCP servers of tests/peers and our own scripted peer live, and small helpers to
// start them. Paths come from TESSARY_SOURCE_DIR (environment first, then the compile-time value).

#include "base/json.h"
#include "mcp/jsonrpcmessage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace tessary::test {

inline QString sourceDir()
{
    const QString fromEnv = qEnvironmentVariable("TESSARY_SOURCE_DIR");
    return fromEnv.isEmpty() ? QStringLiteral(TESSARY_SOURCE_DIR) : fromEnv;
}

inline QString peerModule(const QString &relative)
{
    return sourceDir() + QStringLiteral("/tests/peers/node_modules/") + relative;
}

inline QString everythingScript()
{
    return peerModule(QStringLiteral("@modelcontextprotocol/server-everything/dist/index.js"));
}

inline QString supergatewayScript() { return peerModule(QStringLiteral("supergateway/dist/index.js")); }

inline QString scriptedPeer() { return sourceDir() + QStringLiteral("/tests/mcp/fixtures/scriptedpeer.js"); }

inline bool peersInstalled() { return QFile::exists(everythingScript()) && QFile::exists(supergatewayScript()); }

#define TESSARY_REQUIRE_PEERS()                                                                    \
    if (!tessary::test::peersInstalled())                                                          \
        QFAIL("tests/peers/node_modules is missing: run scripts/deps");

// A server JSON object as the settings dialog stores it.
inline Json serverJson(const QString &command, const QStringList &args = {}, const Json &env = Json::object())
{
    Json argList = Json::array();
    for (const QString &arg : args)
        argList.push_back(toStd(arg));
    return Json{{"command", toStd(command)}, {"args", argList}, {"env", env}};
}

inline Json everythingJson(const Json &env = Json::object())
{
    return serverJson(QStringLiteral("node"), {everythingScript(), QStringLiteral("stdio")}, env);
}

// The text of the first content item of a tools/call response.
inline QString contentText(const mcp::JsonRpcMessage &response)
{
    return toQString(response.result.value(Json::json_pointer("/content/0/text"), std::string()));
}

inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline qint64 statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}
inline qint64 residentKiB() { return statusKiB("VmRSS"); }
// The peak resident set since resetPeakResident() (Linux keeps it in VmHWM).
inline qint64 peakResidentKiB() { return statusKiB("VmHWM"); }
inline void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A peer of tests/mcp/fixtures run with node, in its own process group; the port it prints on
// its first line is read.
class NodePeer
{
public:
    explicit NodePeer(const QStringList &args)
    {
        m_process.setProgram(QStringLiteral("node"));
        m_process.setArguments(args);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start();
        if (m_process.waitForStarted() && m_process.waitForReadyRead(20000))
            m_port = quint16(m_process.readLine().trimmed().toUInt());
    }
    ~NodePeer()
    {
        if (const qint64 pid = m_process.processId(); pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        m_process.waitForFinished(3000);
    }
    quint16 port() const { return m_port; }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// Every log line of the application's categories, debug included, while it lives (passed on to
// the handler before it, so that the test's own output stays as it is).
class LogCapture
{
public:
    LogCapture()
    {
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("tessary.*.debug=true"));
        s_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(s_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    QStringList lines() const { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_lines.append(message);
        if (s_previous && type != QtDebugMsg && type != QtInfoMsg)
            s_previous(type, context, message);
    }
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

inline QString floodPeer() { return sourceDir() + QStringLiteral("/tests/mcp/fixtures/floodpeer.js"); }

// Waits until something accepts connections on 127.0.0.1:port.
inline bool waitForPort(quint16 port, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return true;
        QTest::qWait(50);
    }
    return false;
}

} // namespace tessary::test

namespace tessary::test {

// A peer server started for a test class, in its own process group so that whatever it spawns
// goes with it when the class ends.
class PeerProcess
{
public:
    PeerProcess(const QString &program, const QStringList &args, const QProcessEnvironment &environment)
    {
        m_process.setProgram(program);
        m_process.setArguments(args);
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start();
        m_process.waitForStarted();
    }
    ~PeerProcess()
    {
        if (const qint64 pid = m_process.processId(); pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        m_process.waitForFinished(3000);
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

} // namespace tessary::test
