// Runs the check in a child process (tools/check_kill_child) and kills it with SIGKILL after a
// given time once it is ready, or lets it end by itself (or kill itself at the point it is given).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <cstdlib>
#include <string>

namespace qf::test {

struct ChildRun {
    bool killed = false;
    long deliveries = 0;     // of a run that ended by itself
    long record_writes = 0;  // of a run that ended by itself: writes to the index that held spam records
    qint64 check_ms = 0;  // from "ready" to its end
};

// `kill_after_ms` < 0: the child runs to its end. The waits are how long the child may take to
// say it is ready and to end.
inline ChildRun run_kill_child(const QStringList& arguments, int kill_after_ms, int ready_wait_ms,
                               int finish_wait_ms) {
    QProcess child;
    child.setProgram(QF_CHECK_KILL_CHILD);
    child.setArguments(arguments);
    child.start();
    EXPECT_TRUE(child.waitForStarted(10000));
    std::string out;
    while (out.find("ready\n") == std::string::npos && child.waitForReadyRead(ready_wait_ms))
        out += child.readAllStandardOutput().toStdString();
    QElapsedTimer timer;
    timer.start();
    if (kill_after_ms >= 0) {
        QThread::msleep(static_cast<unsigned long>(kill_after_ms));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    }
    EXPECT_TRUE(child.waitForFinished(finish_wait_ms));
    ChildRun r;
    r.check_ms = timer.elapsed();
    out += child.readAllStandardOutput().toStdString();
    r.killed = child.exitStatus() == QProcess::CrashExit;
    if (!r.killed) {
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        const size_t at = out.find("deliveries ");
        if (at != std::string::npos) r.deliveries = std::atol(out.c_str() + at + 11);
        const size_t writes = out.find("record-writes ");
        if (writes != std::string::npos) r.record_writes = std::atol(out.c_str() + writes + 14);
    }
    return r;
}

}  // namespace qf::test
