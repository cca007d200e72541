// A POP3 server inside the test process that answers by script, for the cases a real server
// will not produce on demand: hangs, drops in the middle of a message, garbage, endless lines,
// late answers. It runs on the test's own event loop, so a test must deliver events (a pump that
// really calls QCoreApplication::processEvents) while it talks to it.
#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qf::test {

class ScriptedPop3Server {
public:
    struct Reply {
        std::string bytes;         // written as given
        bool close_after = false;  // then the connection is closed
    };
    // Called for every command line (without its line end). std::nullopt leaves the command
    // unanswered, as a hung server would.
    using Handler = std::function<std::optional<Reply>(const std::string& command)>;

    ScriptedPop3Server();  // listens on 127.0.0.1, on a free port
    ~ScriptedPop3Server();
    ScriptedPop3Server(const ScriptedPop3Server&) = delete;
    ScriptedPop3Server& operator=(const ScriptedPop3Server&) = delete;

    uint16_t port() const;

    // Sent on every new connection; "" sends nothing.
    std::string greeting = "+OK ready <1896.697170952@dbc.mtview.ca.us>\r\n";
    // Answers commands; without one, `standard` answers.
    Handler handler;

    // The mailbox `standard` serves.
    std::string user = "alice";
    std::string password = "secret";
    std::vector<std::string> messages;
    std::vector<std::string> uidls;  // by message; missing ones are "uid<n>"
    // Whether "UIDL" and "LIST" without a number give the whole lists; off, they are refused
    // (and the client asks for each message alone, as the fault scripts expect).
    bool serve_lists = false;
    // The answer to "CAPA", whole; "" refuses it as an unknown command.
    std::string capa;
    // Whether "LIST" counts a message's size with LF line ends (as a server that keeps its mail
    // with LF line ends does), rather than as the bytes "RETR" sends.
    bool lf_sizes = false;

    // The answer a well-behaved server gives (handlers use it for the commands they leave alone).
    std::optional<Reply> standard(const std::string& command);

    // Writes to the newest connection now (a late answer); closes it.
    void send(const std::string& bytes);
    void close_connection();

    std::vector<std::string> commands;  // every command line received, in order
    std::vector<std::string> reads;     // what each read of the newest connection brought
    std::set<int> deleted;              // DELE'd in the newest session and committed by QUIT
    int connections = 0;
    // Connections closed so far (by either side). Whatever a client sent before it closed a
    // connection is in `commands` by the time that close is counted.
    int hang_ups = 0;

    // The standard dot-stuffed multi-line form of a message.
    static std::string stuffed(const std::string& message);

private:
    void on_connection();
    void on_ready_read(QTcpSocket* socket);

    QTcpServer server_;
    QTcpSocket* latest_ = nullptr;
    std::string inbuf_;
    std::set<int> pending_deletes_;
    bool logged_on_ = false;
};

}  // namespace qf::test
