/*
 * A loopback TCP server that plays a fixed script to each client from one background thread,
 * accepting and serving clients one at a time. The constructor joins the script parts, opens a
 * self-pipe and the listener, then starts the thread. Every blocking wait polls the socket
 * together with the pipe's read end, so the destructor's single byte ends whatever wait is in
 * progress before any descriptor is closed. Lines read from clients go into a mutex-guarded list
 * that the test thread copies.
 */
#include "support/scripted_tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/peers.h"

namespace qf::test {

// `a` is zero-initialised, so the port is 0 and the kernel picks a free one; getsockname then
// reads the chosen port back into `a`.
int listen_on_loopback(int backlog, uint16_t& port, const char* who) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, backlog) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // The reason is taken from errno before close() runs, because close() could change errno.
        const std::string reason = std::strerror(errno);
        if (listener >= 0) ::close(listener);
        throw PeerError(std::string(who) + ": cannot listen on loopback: " + reason);
    }
    port = ntohs(a.sin_port);
    return listener;
}

ScriptedTcpServer::ScriptedTcpServer(std::initializer_list<Script> parts) {
    for (const Script& part : parts) script_.insert(script_.end(), part.begin(), part.end());
    // The pipe must exist before the thread starts, since every wait polls its read end.
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw PeerError("scripted server: no pipe");
    listener_ = listen_on_loopback(8, port_, "scripted server");
    thread_ = std::thread([this] { serve(); });
}

ScriptedTcpServer::~ScriptedTcpServer() {
    // Nothing ever reads this byte, so the pipe stays readable and each later wait, in serve(),
    // play() or a Hang step, also sees the stop.
    const char stop = 's';
    (void)!::write(wake_[1], &stop, 1);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::vector<std::string> ScriptedTcpServer::lines_received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool ScriptedTcpServer::wait_readable(int fd) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        const int n = ::poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // A pending stop wins even when `fd` is readable too.
        if (n < 0 || (p[1].revents & POLLIN) != 0) return false;
        // Any event counts, including POLLHUP or POLLERR, so the recv or accept that follows
        // reports the end or the failure.
        if (p[0].revents != 0) return true;
    }
}

void ScriptedTcpServer::serve() {
    while (wait_readable(listener_)) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // The count rises before the script plays, so a test sees the client as accepted while it
        // is still being served.
        ++connections_;
        play(client);
        ::close(client);
    }
}

void ScriptedTcpServer::play(int client) {
    // This buffer is local to one connection, so bytes a client sent past its last line never
    // reach the next client.
    std::string pending;  // bytes read beyond the last line
    for (const Step& step : script_) {
        switch (step.kind) {
            case Step::Kind::Send:
                for (size_t sent = 0; sent < step.text.size();) {
                    const ssize_t n =
                        ::send(client, step.text.data() + sent, step.text.size() - sent, MSG_NOSIGNAL);
                    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE,
                    // and the rest of the script is dropped.
                    if (n <= 0) return;
                    sent += static_cast<size_t>(n);
                }
                break;
            case Step::Kind::ReadLine: {
                size_t end;
                // Example: with pending "+OK\r\nUSER", '\n' is found at index 4, the recorded line
                // is "+OK", and "USER" stays pending.
                while ((end = pending.find('\n')) == std::string::npos) {
                    if (!wait_readable(client)) return;
                    char buf[4096];
                    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                    if (n <= 0) return;
                    pending.append(buf, static_cast<size_t>(n));
                }
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(std::move(line));
                break;
            }
            case Step::Kind::Hang: {
                pollfd p{wake_[0], POLLIN, 0};
                // Only the pipe is polled here, so anything the client sends during a hang is
                // never read.
                while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
                }
                return;
            }
            case Step::Kind::Close:
                return;
        }
    }
}

}  // namespace qf::test
