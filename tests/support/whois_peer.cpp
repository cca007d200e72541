// The whois relay of the tests (declared in peers.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "support/peers.h"
#include "support/scripted_tcp_server.h"

namespace qf::test {

WhoisPeer::WhoisPeer(WhoisPeerOptions options) : options_(std::move(options)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw PeerError("whois peer: no pipe");
    listener_ = listen_on_loopback(64, port_, "whois peer");
    thread_ = std::thread([this] { serve(); });
}

// Writes one byte to the wake pipe, which nothing ever reads, so every later wait sees it and
// returns false; this ends serve's accept loop and each client's waits. The serving thread is
// joined before the client threads because serve is the only code that adds to clients_.
WhoisPeer::~WhoisPeer() {
    const char stop = 's';
    (void)!::write(wake_[1], &stop, 1);  // never read: every wait sees it from now on
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : clients_) t.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::vector<std::string> WhoisPeer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Checks the count of accepted connections every 2 ms and returns false once the timeout has
// passed. Connections served with CloseAtOnce are counted too.
bool WhoisPeer::wait_for_connections(int count, int timeout_ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (connections_ < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        ::usleep(2000);
    }
    return true;
}

// Returns true only when fd has an event and the wake pipe has none. It returns false on a
// timeout, on a poll error other than EINTR, or once the peer is stopping. Any event counts,
// including a hang-up or an error, so the caller's next recv or send is what reports the failure.
bool WhoisPeer::wait(int fd, short events, int timeout_ms) const {
    pollfd p[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        const int n = ::poll(p, 2, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (p[1].revents & POLLIN) != 0) return false;
        return p[0].revents != 0;
    }
}

// Sends in non-blocking steps, each after a POLLOUT wait, and retries on EAGAIN or EINTR.
// MSG_NOSIGNAL makes a vanished client an error result instead of a SIGPIPE. It returns false on
// stop or on any failure.
bool WhoisPeer::send_all(int client, std::string_view bytes) const {
    for (size_t sent = 0; sent < bytes.size();) {
        if (!wait(client, POLLOUT)) return false;
        const ssize_t n =
            ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void WhoisPeer::serve() {
    while (wait(listener_, POLLIN)) {
        // A failed accept is skipped. Each accepted client gets its own thread, which closes the
        // socket after serve_client returns.
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) continue;
        ++connections_;
        clients_.emplace_back([this, client] {
            serve_client(client);
            ::close(client);
        });
    }
}

void WhoisPeer::serve_client(int client) {
    const WhoisBehaviour behaviour = options_.behaviour;
    if (behaviour == WhoisBehaviour::CloseAtOnce) return;

    std::string pending;
    size_t end;
    while ((end = pending.find('\n')) == std::string::npos) {
        // The size check runs before each read, so the buffered text can grow to 64 KiB plus one
        // 4096-byte read before the client is dropped.
        if (pending.size() > 64 * 1024 || !wait(client, POLLIN)) return;
        char buf[4096];
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;
        pending.append(buf, static_cast<size_t>(n));
    }
    std::string line = pending.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(line);
    }
    // A "domain " prefix is removed only for the lookup; the request is recorded as sent. A name
    // with no record gets unknown_answer.
    const std::string name = line.rfind("domain ", 0) == 0 ? line.substr(7) : line;
    const auto record = options_.records.find(name);
    const std::string& answer = record != options_.records.end() ? record->second : options_.unknown_answer;

    // Waits until the client goes (or the peer stops), reading and dropping what it sends.
    const auto linger = [&] {
        char buf[4096];
        while (wait(client, POLLIN)) {
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
        }
    };

    switch (behaviour) {
        case WhoisBehaviour::Answer:
            send_all(client, answer);
            return;
        case WhoisBehaviour::AnswerSlowly:
            // For example, a 10-byte answer with a chunk size of 4 goes out as bytes 0–3, 4–7 and
            // 8–9, with two delays between them. Each delay is a poll on the wake pipe alone, so a
            // stop cuts it short.
            for (size_t at = 0; at < answer.size(); at += options_.chunk_size) {
                if (at > 0) {
                    pollfd stop{wake_[0], POLLIN, 0};
                    if (::poll(&stop, 1, options_.chunk_delay_ms) > 0) return;  // the peer is stopping
                }
                if (!send_all(client, std::string_view(answer).substr(at, options_.chunk_size))) return;
            }
            return;
        case WhoisBehaviour::KeepOpen:
            send_all(client, answer);
            linger();
            return;
        case WhoisBehaviour::Silent:
            linger();
            return;
        case WhoisBehaviour::SendForever: {
            // Sends 64 KiB blocks of 'x' until a send fails or the peer stops.
            const std::string block(64 * 1024, 'x');
            while (send_all(client, block)) {
            }
            return;
        }
        case WhoisBehaviour::CloseAtOnce:
            return;
    }
}

}  // namespace qf::test
