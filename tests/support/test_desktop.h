// A test desktop for real-program tests: an X server (Xvfb, on a display of its own choosing) with a
// window manager (openbox) on it.
#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace qf::test {

class TestDesktop {
  public:
    TestDesktop() = default;
    ~TestDesktop() { stop(); }

    // Ends the window manager and the X server: the display goes away under whatever runs on it.
    void stop() {
        for (QProcess* p : {&wm_, &xvfb_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
            p->waitForFinished(5000);
        }
    }
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    // The first of `tools` that is not installed, or "" when all are.
    template <typename Tools>
    static std::string missing_tool(const Tools& tools) {
        for (const char* tool : tools) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) return tool;
        }
        return {};
    }

    // Starts the X server and the window manager and waits until the window manager answers;
    // `env` gets the display (the window manager runs with it as it then is). "" when the desktop
    // is up, else what failed.
    std::string start(QProcessEnvironment& env) {
        // The X server picks a free display and says which on its output.
        xvfb_.setProcessChannelMode(QProcess::SeparateChannels);
        xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        if (!xvfb_.waitForStarted(10000)) return "Xvfb could not be started";
        QDeadlineTimer deadline(20000);
        while (!xvfb_.canReadLine() && !deadline.hasExpired() && xvfb_.state() == QProcess::Running)
            xvfb_.waitForReadyRead(100);
        const QString display = QString::fromLatin1(xvfb_.readLine()).trimmed();
        if (display.isEmpty()) return "Xvfb did not start: " + xvfb_.readAllStandardError().toStdString();
        env.insert("DISPLAY", ":" + display);
        env_ = env;

        wm_.setProcessEnvironment(env);
        wm_.setProcessChannelMode(QProcess::MergedChannels);
        // A window manager that ended before it answered (a loaded machine has been seen to lose
        // one on its way up) is started again, a few times, instead of being waited for in vain.
        int starts = 0;
        QDeadlineTimer wm_deadline(60000);
        while (!run_tool("wmctrl", {"-m"})) {
            if (wm_.state() == QProcess::NotRunning) {
                if (++starts > 3)
                    return "openbox ended before it answered: " + wm_.readAllStandardOutput().toStdString();
                wm_.start("openbox", {"--sm-disable"});
                if (!wm_.waitForStarted(10000)) return "openbox could not be started";
            }
            if (wm_deadline.hasExpired()) return "no window manager: " + wm_.readAllStandardOutput().toStdString();
            QThread::msleep(50);
        }
        return {};
    }

    // A tool's output, run on the desktop with the environment it was started with, or nothing
    // when the tool failed.
    std::optional<std::string> run_tool(const QString& tool, const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(tool, args);
        if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return std::nullopt;
        return p.readAllStandardOutput().toStdString();
    }

    // The shown dialogs (by their window ids) whose title matches `title` (an xdotool name pattern).
    // A name search alone would not do: xdotool matches names without regard to case, so "^Quillfen$"
    // also finds each Qt process's "quillfen" leader window, never shown, and a tool window of the
    // same title (the progress window).
    std::vector<std::string> shown_dialogs(const QString& title) const {
        std::vector<std::string> ids;
        const auto found = run_tool("xdotool", {"search", "--onlyvisible", "--name", title});
        if (!found) return ids;
        std::istringstream lines(*found);
        for (std::string id; std::getline(lines, id);) {
            const auto type = run_tool("xprop", {"-id", QString::fromStdString(id), "_NET_WM_WINDOW_TYPE"});
            if (type && type->find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos) ids.push_back(id);
        }
        return ids;
    }

  private:
    QProcessEnvironment env_;
    QProcess xvfb_;
    QProcess wm_;
};

}  // namespace qf::test
