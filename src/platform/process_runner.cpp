/*
 * Runs an outside program through QProcess and waits for it under one time limit that covers both
 * starting and finishing. The program gets its argument list directly, reads from the null device,
 * has its errors discarded, and writes its output to a file or the null device. If it cannot start
 * in time or overruns, it is killed.
 */
#include "platform/process_runner.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace qf {

std::string QtProcessRunner::find_executable(const std::string& name) {
    return QStandardPaths::findExecutable(QString::fromStdString(name)).toStdString();
}

ProcessResult QtProcessRunner::run(const ProcessRequest& request) {
    ProcessResult result;
    if (request.program.empty()) return result;

    QStringList args;
    for (const auto& a : request.arguments) args << QString::fromStdString(a);

    QProcess process;
    process.setProgram(QString::fromStdString(request.program));
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardOutputFile(
        request.stdout_file.empty() ? QProcess::nullDevice() : QString::fromStdString(request.stdout_file),
        QIODevice::Truncate);

    QElapsedTimer elapsed;
    elapsed.start();
    // A zero or negative time-out falls back to 30000 ms.
    const int timeout = request.timeout_ms > 0 ? request.timeout_ms : 30000;
    process.start();
    if (!process.waitForStarted(timeout)) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(1000);
        }
        return result;
    }
    result.started = true;

    // Finishing gets whatever starting left: 30000 ms with 200 ms spent starting leaves 29800. The
    // floor of 1 keeps a spent budget from reaching Qt as a negative wait, which means no limit.
    const int left = timeout - static_cast<int>(elapsed.elapsed());
    if (!process.waitForFinished(left > 0 ? left : 1)) {
        result.timed_out = true;
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    // A crash gives -1 even though the program started.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

}  // namespace qf
