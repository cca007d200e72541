#include "support/pop3_relay.h"

#include <QHostAddress>
#include <stdexcept>

namespace qf::test {

Pop3Relay::Pop3Relay(uint16_t server_port) : server_port_(server_port) {
    if (!listener_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("POP3 relay cannot listen");
    QObject::connect(&listener_, &QTcpServer::newConnection, [this] { on_connection(); });
}

Pop3Relay::~Pop3Relay() {
    cut();
    listener_.close();
}

uint16_t Pop3Relay::port() const { return listener_.serverPort(); }

void Pop3Relay::on_connection() {
    while (QTcpSocket* c = listener_.nextPendingConnection()) {
        cut();  // one session at a time: the newest
        client_ = c;
        server_ = new QTcpSocket(c);
        inbuf_.clear();
        answer_.clear();
        cut_after_answer_ = cut_before_answer_ = false;
        QObject::connect(c, &QTcpSocket::readyRead, c, [this, c] {
            if (c == client_) from_client();
        });
        QObject::connect(c, &QTcpSocket::disconnected, c, [this, c] {
            if (c == client_) cut();
        });
        QTcpSocket* s = server_;
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
            if (s == server_) from_server();
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
            if (s == server_) cut();
        });
        s->connectToHost(QHostAddress::LocalHost, server_port_);
    }
}

void Pop3Relay::from_client() {
    const QByteArray bytes = client_->readAll();
    inbuf_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    size_t nl = 0;
    while (client_ != nullptr && (nl = inbuf_.find('\n')) != std::string::npos) {
        std::string wire = inbuf_.substr(0, nl + 1);
        inbuf_.erase(0, nl + 1);
        std::string line = wire.substr(0, wire.size() - 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        commands.push_back(line);
        const Action action = on_command ? on_command(line) : Action::forward;
        switch (action) {
            case Action::swallow:
                continue;
            case Action::cut_before:
                cut();
                return;
            case Action::cut_after_answer:
                cut_after_answer_ = true;
                answer_.clear();
                break;
            case Action::cut_before_answer:
                cut_before_answer_ = true;
                break;
            case Action::forward:
                break;
        }
        // Written before the connection is up, it goes out once it is.
        server_->write(wire.data(), static_cast<qint64>(wire.size()));
        server_->flush();
        // Nothing after this command reaches the server: its line is cut once the answer is in.
        if (action == Action::cut_after_answer || action == Action::cut_before_answer) {
            inbuf_.clear();
            return;
        }
    }
}

void Pop3Relay::from_server() {
    const QByteArray bytes = server_->readAll();
    if (cut_before_answer_) {
        // The server has the command (it answers it): the client never hears that it did.
        cut();
        return;
    }
    client_->write(bytes);
    client_->flush();
    if (cut_after_answer_) {
        answer_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
        if (answer_.find('\n') != std::string::npos) cut();
    }
}

// Both ends are closed; the server sees its client go without QUIT. The sockets are the
// listener's children and go with the relay.
void Pop3Relay::cut() {
    QTcpSocket* c = client_;
    QTcpSocket* s = server_;
    client_ = nullptr;
    server_ = nullptr;
    if (s != nullptr) s->disconnectFromHost();
    if (c != nullptr) c->disconnectFromHost();
}

}  // namespace qf::test
