// A TCP server on a free loopback port that plays a fixed script to each client, for the faults a
// real server will not produce on demand: a reply cut short, garbage, a stall, a dropped line.
// It serves from its own thread so that the client under test may block or pump events as it
// likes; clients are served one after another, each from the start of the script.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qf::test {

// A listening socket on a free loopback port (written to `port`); throws PeerError naming `who`.
int listen_on_loopback(int backlog, uint16_t& port, const char* who);

class ScriptedTcpServer {
  public:
    struct Step {
        enum class Kind { Send, ReadLine, Hang, Close };
        Kind kind = Kind::Send;
        std::string text;
    };
    using Script = std::vector<Step>;
    // Sends the bytes as given (add "\r\n" yourself).
    static Script send(std::string bytes) { return {{Step::Kind::Send, std::move(bytes)}}; }
    // Waits for one line from the client; the line is recorded without its line end.
    static Script read_line() { return {{Step::Kind::ReadLine, {}}}; }
    // Waits for one line, then sends `bytes`.
    static Script reply(std::string bytes) {
        return {{Step::Kind::ReadLine, {}}, {Step::Kind::Send, std::move(bytes)}};
    }
    // Keeps the connection open and silent until the server is destroyed.
    static Script hang() { return {{Step::Kind::Hang, {}}}; }
    // Closes the connection at once (the end of the script closes it too).
    static Script close() { return {{Step::Kind::Close, {}}}; }

    // The parts are played in order: ScriptedTcpServer s({send("+OK hi\r\n"), reply("+OK\r\n"), hang()}).
    explicit ScriptedTcpServer(std::initializer_list<Script> parts);
    ~ScriptedTcpServer();
    ScriptedTcpServer(const ScriptedTcpServer&) = delete;
    ScriptedTcpServer& operator=(const ScriptedTcpServer&) = delete;

    uint16_t port() const { return port_; }
    // Every line the clients sent so far, in order.
    std::vector<std::string> lines_received() const;
    // Clients accepted so far.
    int connections() const { return connections_; }

  private:
    void serve();
    void play(int client);
    // Waits until `fd` is readable; false when the server is stopping.
    bool wait_readable(int fd) const;

    Script script_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

}  // namespace qf::test
