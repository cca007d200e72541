#include "platform/termination_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace qf {

namespace {

// A signal handler can only reach a file descriptor through static storage; this is the write
// end of the one pair of the process, and nothing else is kept here.
volatile std::sig_atomic_t g_signal_write_fd = -1;

void on_signal(int number) {
    const int fd = g_signal_write_fd;
    if (fd < 0) return;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) return;
    g_signal_write_fd = fds_[1];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::read_pending);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int s : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(s, &sa, nullptr);
}

TerminationSignals::~TerminationSignals() {
    for (const int s : {SIGTERM, SIGHUP, SIGINT}) ::signal(s, SIG_DFL);
    g_signal_write_fd = -1;
    notifier_.reset();
    for (int& fd : fds_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void TerminationSignals::read_pending() {
    unsigned char byte = 0;
    while (::read(fds_[0], &byte, 1) == 1) emit termination_requested(byte);
}

}  // namespace qf
