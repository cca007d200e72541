/*
 * Runs the desktop's opener on one file as a child process with all three standard streams on the
 * null device, and waits for it in a nested event loop with a time limit. A non-zero exit status
 * is put into words by desktop_opener_failure.
 */
#include "platform/desktop_opener.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace qf {

namespace {

// Starting is a fork and an exec: it is over at once, or the program is not there to start.
constexpr int kStartMs = 10000;

}  // namespace

std::string desktop_opener_failure(const std::string& opener, int exit_status, const std::string& kind) {
    // Example: opener "xdg-open", status 3, kind "text files" gives "the desktop has no program
    // for text files (xdg-open ended with status 3)".
    const std::string status = " (" + opener + " ended with status " + std::to_string(exit_status) + ")";
    switch (exit_status) {
        case 1:
            return "the desktop's opener did not take the request" + status;
        case 2:
            return "the file was gone before the desktop's opener could open it" + status;
        case 3:
            return "the desktop has no program for " + kind + status;
        case 4:
            return "the desktop's program for " + kind +
                   " could not be started (a program that runs only in a terminal cannot be started from "
                   "here)" +
                   status;
        default:
            return "the desktop's opener failed" + status;
    }
}

bool run_desktop_opener(const std::string& opener_path, const std::string& path, const std::string& kind,
                        int wait_ms, std::string& error) {
    const std::string name = QFileInfo(QString::fromStdString(opener_path)).fileName().toStdString();
    QEventLoop wait;
    bool ended = false;
    bool crashed = false;
    int exit_status = 0;
    // The process object outlives this wait when the opener runs on; it goes once the opener ends.
    auto* process = new QProcess;
    process->setProgram(QString::fromStdString(opener_path));
    process->setArguments({QFile::decodeName(QByteArray::fromStdString(path))});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    // The connection's context is `wait`, so it is dropped when this function returns; an opener
    // that finishes later cannot write to these locals.
    QObject::connect(process, &QProcess::finished, &wait, [&](int code, QProcess::ExitStatus status) {
        ended = true;
        crashed = status == QProcess::CrashExit;
        exit_status = code;
        wait.quit();
    });
    process->start();
    if (!process->waitForStarted(kStartMs)) {
        error = "the desktop's opener " + name + " could not be started (" +
                process->errorString().toStdString() + ")";
        // It never started, so finished will not come and deleteLater will not run: it is deleted
        // here.
        delete process;
        return false;
    }
    // Checked first because the opener may already have finished while waitForStarted ran.
    if (!ended) {
        QTimer::singleShot(wait_ms, &wait, &QEventLoop::quit);
        wait.exec();
    }
    // Time ran out with the opener still running: that counts as opened.
    if (!ended) return true;
    if (crashed) {
        error = "the desktop's opener " + name + " stopped abnormally";
        return false;
    }
    if (exit_status == 0) return true;
    error = desktop_opener_failure(name, exit_status, kind);
    return false;
}

}  // namespace qf
