/*
 * Plays a POP3 server on loopback for the test's event loop. Each new connection becomes the
 * current one and gets the greeting, an empty buffer, no marked deletions and no login; bytes from
 * older connections are read and dropped. Incoming bytes are split into lines at LF, recorded, and
 * answered by the test's handler when it is set, or else by the standard dialogue. DELE marks
 * reach `deleted` only at QUIT, and a new connection discards those still pending.
 */
#include "support/scripted_pop3_server.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <stdexcept>

namespace qf::test {

ScriptedPop3Server::ScriptedPop3Server() {
    // Port 0 lets the system choose a free port, which port() then reports.
    if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("scripted POP3 server cannot listen");
    QObject::connect(&server_, &QTcpServer::newConnection, [this] { on_connection(); });
}

ScriptedPop3Server::~ScriptedPop3Server() { server_.close(); }

uint16_t ScriptedPop3Server::port() const { return server_.serverPort(); }

void ScriptedPop3Server::on_connection() {
    while (QTcpSocket* s = server_.nextPendingConnection()) {
        ++connections;
        latest_ = s;
        inbuf_.clear();
        pending_deletes_.clear();
        logged_on_ = false;
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { on_ready_read(s); });
        QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
            // Bytes still unread at hang-up are handled first, so a command sent just before
            // closing is still recorded.
            if (s->bytesAvailable() > 0) on_ready_read(s);
            if (latest_ == s) latest_ = nullptr;
            ++hang_ups;
            s->deleteLater();
        });
        if (!greeting.empty()) s->write(greeting.data(), static_cast<qint64>(greeting.size()));
    }
}

void ScriptedPop3Server::on_ready_read(QTcpSocket* socket) {
    if (socket != latest_) {
        socket->readAll();
        return;
    }
    const QByteArray bytes = socket->readAll();
    reads.emplace_back(bytes.constData(), static_cast<size_t>(bytes.size()));
    inbuf_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    size_t nl = 0;
    while ((nl = inbuf_.find('\n')) != std::string::npos) {
        std::string line = inbuf_.substr(0, nl);
        inbuf_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        commands.push_back(line);
        const std::optional<Reply> reply = handler ? handler(line) : standard(line);
        if (!reply) continue;
        if (!reply->bytes.empty()) socket->write(reply->bytes.data(), static_cast<qint64>(reply->bytes.size()));
        // After a close_after reply, any later lines from the same read go unanswered.
        if (reply->close_after) {
            socket->disconnectFromHost();
            return;
        }
    }
}

void ScriptedPop3Server::send(const std::string& bytes) {
    if (latest_ != nullptr) latest_->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void ScriptedPop3Server::close_connection() {
    if (latest_ != nullptr) latest_->disconnectFromHost();
}

std::string ScriptedPop3Server::stuffed(const std::string& message) {
    std::string out;
    size_t p = 0;
    while (p < message.size()) {
        size_t nl = message.find('\n', p);
        // A last line without LF runs to the end of the message and later gets a CR LF before the
        // closing dot line. So "a\r\n.b" becomes "a\r\n..b\r\n.\r\n".
        if (nl == std::string::npos) nl = message.size() - 1;
        if (message[p] == '.') out.push_back('.');
        out.append(message, p, nl - p + 1);
        p = nl + 1;
    }
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    return out + ".\r\n";
}

std::optional<ScriptedPop3Server::Reply> ScriptedPop3Server::standard(const std::string& command) {
    const size_t sp = command.find(' ');
    const std::string verb = command.substr(0, sp);
    const std::string arg = sp == std::string::npos ? std::string() : command.substr(sp + 1);
    // An argument that is not a number gives 0, which valid rejects.
    const auto number = [&](const std::string& text) -> int {
        try {
            return std::stoi(text);
        } catch (...) {
            return 0;
        }
    };
    const auto valid = [&](int n) { return n >= 1 && n <= static_cast<int>(messages.size()) && !pending_deletes_.count(n); };
    const auto listed_size = [&](int n) {
        const std::string& msg = messages[static_cast<size_t>(n) - 1];
        size_t size = msg.size();
        // With lf_sizes, each CR LF counts as one byte: a 6-byte "a\r\nb\r\n" lists as 4. STAT
        // still sums the raw sizes.
        if (lf_sizes)
            for (size_t at = msg.find("\r\n"); at != std::string::npos; at = msg.find("\r\n", at + 2)) --size;
        return std::to_string(size);
    };
    const auto uid = [&](int n) {
        return n <= static_cast<int>(uidls.size()) ? uidls[static_cast<size_t>(n) - 1] : "uid" + std::to_string(n);
    };
    // USER alone never logs on; only a matching PASS or APOP sets logged_on_.
    if (verb == "USER") return Reply{arg == user ? "+OK\r\n" : "-ERR [AUTH] Authentication failed.\r\n"};
    if (verb == "PASS") {
        logged_on_ = arg == password;
        return Reply{logged_on_ ? "+OK Logged in.\r\n" : "-ERR [AUTH] Authentication failed.\r\n"};
    }
    if (verb == "APOP") {
        // The stamp runs from the greeting's first '<' through the next '>'. The expected argument
        // is the user, a space, and the lower-case hex MD5 of stamp plus password.
        const size_t lt = greeting.find('<');
        const size_t gt = greeting.find('>', lt);
        const std::string stamp = lt == std::string::npos ? "" : greeting.substr(lt, gt - lt + 1);
        const std::string digest =
            QCryptographicHash::hash(QByteArray::fromStdString(stamp + password), QCryptographicHash::Md5)
                .toHex()
                .toStdString();
        logged_on_ = arg == user + " " + digest;
        return Reply{logged_on_ ? "+OK Logged in.\r\n" : "-ERR [AUTH] Authentication failed.\r\n"};
    }
    // Without capa, CAPA falls through to the checks below and gets an error.
    if (verb == "CAPA" && !capa.empty()) return Reply{capa};
    if (verb == "NOOP" && logged_on_) return Reply{"+OK\r\n"};
    // QUIT is answered whether or not a user is logged on, commits the marked deletions and closes
    // the connection.
    if (verb == "QUIT") {
        deleted.insert(pending_deletes_.begin(), pending_deletes_.end());
        return Reply{"+OK Logging out.\r\n", true};
    }
    if (!logged_on_) return Reply{"-ERR Unknown command.\r\n"};
    if (verb == "STAT") {
        size_t total = 0;
        int count = 0;
        for (int n = 1; n <= static_cast<int>(messages.size()); ++n) {
            if (!valid(n)) continue;
            ++count;
            total += messages[static_cast<size_t>(n) - 1].size();
        }
        return Reply{"+OK " + std::to_string(count) + " " + std::to_string(total) + "\r\n"};
    }
    // Lists answer only without an argument and while serve_lists is set. Otherwise the command
    // reaches the per-message path, where an empty argument becomes message 0 and is refused.
    if ((verb == "UIDL" || verb == "LIST") && arg.empty() && serve_lists) {
        std::string out = "+OK\r\n";
        for (int n = 1; n <= static_cast<int>(messages.size()); ++n) {
            if (!valid(n)) continue;
            out += std::to_string(n) + " " + (verb == "UIDL" ? uid(n) : listed_size(n)) + "\r\n";
        }
        return Reply{out + ".\r\n"};
    }
    const size_t sp2 = arg.find(' ');
    // Only the first word of the argument is read as the number, so "TOP 2 10" serves message 2,
    // and TOP returns its header through the blank line.
    const int n = number(arg.substr(0, sp2));
    if (!valid(n)) return Reply{"-ERR There's no message " + arg + ".\r\n"};
    const std::string& msg = messages[static_cast<size_t>(n) - 1];
    if (verb == "UIDL") return Reply{"+OK " + std::to_string(n) + " " + uid(n) + "\r\n"};
    if (verb == "LIST") return Reply{"+OK " + std::to_string(n) + " " + listed_size(n) + "\r\n"};
    if (verb == "RETR") return Reply{"+OK " + std::to_string(msg.size()) + " octets\r\n" + stuffed(msg)};
    if (verb == "TOP") {
        size_t end = msg.find("\r\n\r\n");
        const std::string header = end == std::string::npos ? msg : msg.substr(0, end + 4);
        return Reply{"+OK\r\n" + stuffed(header)};
    }
    if (verb == "DELE") {
        // A marked message is hidden from this session's STAT, its lists and its per-message
        // commands until QUIT adds it to `deleted`.
        pending_deletes_.insert(n);
        return Reply{"+OK Marked to be deleted.\r\n"};
    }
    return Reply{"-ERR Unknown command.\r\n"};
}

}  // namespace qf::test
