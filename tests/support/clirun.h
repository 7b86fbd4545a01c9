#pragma once

#include "support/coroutinetest.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>

namespace tessary::test {

// What one run of the command-line client gave.
struct CliRun
{
    int exitCode = -1; // -1 when it crashed or had to be killed
    QByteArray out;
    QByteArray err;
};

// Runs the built tessary-cli without a terminal (standard input: `input`, then closed), turning the event loop
// meanwhile so that loopback servers living in the test process can answer it. A run still going
// after `limit` is killed. Needs TESSARY_BINARY_DIR, which every test executable is given.
inline CliRun runCli(const QStringList &arguments,
                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                     std::chrono::milliseconds limit = std::chrono::seconds(60), const QByteArray &input = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TESSARY_BINARY_DIR "/src/cli/tessary-cli"), arguments);
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    CliRun run;
    if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, limit)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace tessary::test
