// A private session bus (dbus-daemon with a configuration of its own, so that it starts no service
// of the machine's), and the test notification service (tests/tools/notification_service.cpp) on
// it, whose record of Notify and CloseNotification calls the tests read.
#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qf::test {

class PrivateSessionBus {
  public:
    PrivateSessionBus() {
        address_ = "unix:path=" + dir_.file("bus");
        write_file(dir_.file("bus.conf"),
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>" +
                       address_ +
                       "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                       "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
        daemon_.start("dbus-daemon", {QString::fromStdString("--config-file=" + dir_.file("bus.conf")),
                                      "--nofork", "--nopidfile", "--print-address=1"});
        started_ = daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(10000);
    }
    ~PrivateSessionBus() {
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // False when dbus-daemon (scripts/install-deps installs it) could not be started.
    bool running() const { return started_ && daemon_.state() == QProcess::Running; }
    const std::string& address() const { return address_; }

  private:
    TempDir dir_;
    std::string address_;
    QProcess daemon_;
    bool started_ = false;
};

class NotificationRecorder {
  public:
    explicit NotificationRecorder(const std::string& bus_address) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus_address));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        service_.setProcessEnvironment(env);
        service_.start(QF_NOTIFICATION_SERVICE, {});
        ready_ = service_.waitForStarted(5000) &&
                 wait_for([this] { return !lines_.empty() && lines_.front() == "ready"; });
        if (ready_) lines_.erase(lines_.begin());
    }
    ~NotificationRecorder() {
        service_.terminate();
        if (!service_.waitForFinished(5000)) service_.kill();
        service_.waitForFinished(5000);
    }
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    bool ready() const { return ready_; }

    // The calls so far: "notify <id> <replaces_id> <timeout> <summary>|<body>" and "close <id>".
    const std::vector<std::string>& calls() {
        read();
        return lines_;
    }

    // Waits (bounded) until `condition` holds, reading the service's record meanwhile; `pump` runs
    // between reads so that the caller's own event loop gets its turn.
    template <typename Condition, typename Pump = void (*)()>
    bool wait_for(
        Condition condition, Pump pump = [] {}) {
        QDeadlineTimer deadline(20000);
        for (;;) {
            read();
            if (condition()) return true;
            if (deadline.hasExpired() || service_.state() != QProcess::Running) return false;
            pump();
            service_.waitForReadyRead(10);
        }
    }

  private:
    void read() {
        partial_ += service_.readAllStandardOutput().toStdString();
        for (size_t nl; (nl = partial_.find('\n')) != std::string::npos; partial_.erase(0, nl + 1))
            lines_.push_back(partial_.substr(0, nl));
    }

    QProcess service_;
    std::string partial_;
    std::vector<std::string> lines_;
    bool ready_ = false;
};

}  // namespace qf::test
