// A relay between the client under test and a real POP3 server (Dovecot), for the faults of the
// line between them: a command the server never sees nor answers, a connection cut after a
// command's answer or before it. The server's own answers, and what it makes of the session (its
// deletions), stay real. It runs on the test's event loop, like the scripted server, so the test
// must deliver events while the client talks through it.
#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qf::test {

class Pop3Relay {
  public:
    enum class Action {
        forward,            // passed on; its answer comes back
        swallow,            // never passed on, never answered: a server that ignores it
        cut_before,         // the connection is cut instead of passing it on
        cut_after_answer,   // passed on; its answer comes back, then the connection is cut
        cut_before_answer,  // passed on; the connection is cut as soon as the server answers anything
    };

    explicit Pop3Relay(uint16_t server_port);  // listens on 127.0.0.1, on a free port
    ~Pop3Relay();
    Pop3Relay(const Pop3Relay&) = delete;
    Pop3Relay& operator=(const Pop3Relay&) = delete;

    uint16_t port() const;

    // Decides for every command line the client sends (without its line end); unset forwards all.
    std::function<Action(const std::string& command)> on_command;
    std::vector<std::string> commands;  // every command line the client sent, in order

  private:
    void on_connection();
    void from_client();
    void from_server();
    void cut();

    uint16_t server_port_;
    QTcpServer listener_;
    QTcpSocket* client_ = nullptr;
    QTcpSocket* server_ = nullptr;
    std::string inbuf_;
    std::string answer_;             // what came back since a command to be cut after its answer
    bool cut_after_answer_ = false;  // cut once a whole line of its answer came back
    bool cut_before_answer_ = false;
};

}  // namespace qf::test
