// Turns the signals by which a desktop session or the user ends the program (SIGTERM, SIGHUP,
// SIGINT) into a Qt signal delivered with the other events, so the program ends through its
// orderly exit instead of dying with its tray icon and crash trace left behind.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace qf {

class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void termination_requested(int signal_number);

private:
    void read_pending();

    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace qf
