#include "platform/whois_socket.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdlib>

#include "platform/resolver.h"  // is_valid_host_name
#include "platform/web_base.h"

namespace qf {

namespace {

// What Qt may hold for us between two deliveries; the caller's own cap bounds the rest.
constexpr qint64 kReadBuffer = 64 * 1024;

}  // namespace

WhoisRelay parse_whois_relay(std::string_view text) {
    WhoisRelay relay;
    const size_t colon = text.rfind(':');
    std::string_view host = colon == std::string_view::npos ? text : text.substr(0, colon);
    if (colon != std::string_view::npos) {
        const std::string_view digits = text.substr(colon + 1);
        if (digits.empty() || digits.size() > 5) return relay;
        int port = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return relay;
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) return relay;
        relay.port = static_cast<uint16_t>(port);
    }
    if (!is_valid_host_name(std::string(host))) return WhoisRelay{};
    relay.host = std::string(host);
    return relay;
}

WhoisRelay whois_relay_address() {
    if (const char* env = std::getenv("QUILLFEN_WHOIS_SERVER"); env != nullptr && env[0] != '\0')
        return parse_whois_relay(env);
    const std::string base = web_base();
    if (web_base_is_offline(base)) return {};
    const QUrl url(QString::fromStdString(base));
    return parse_whois_relay(url.host().toStdString());
}

WhoisSocket::WhoisSocket(WhoisRelay relay, LookupHost lookup_host)
    : relay_(std::move(relay)), lookup_host_(std::move(lookup_host)) {}

WhoisSocket::~WhoisSocket() { close(); }

void WhoisSocket::post(std::function<void()> Events::*which) {
    const uint64_t connection = connection_;
    QMetaObject::invokeMethod(
        this,
        [this, connection, which] {
            if (connection != connection_) return;  // an ended connection tells nothing any more
            const std::function<void()> handler = events_.*which;
            if (handler) handler();
        },
        Qt::QueuedConnection);
}

void WhoisSocket::close() {
    ++connection_;
    state_ = kClosed;
    if (socket_ == nullptr) return;
    QTcpSocket* s = socket_;
    socket_ = nullptr;
    QObject::disconnect(s, nullptr, this, nullptr);
    s->abort();
    // Not deleteLater: the program's waits deliver events with processEvents, which never carries
    // out a deferred delete. A zero timer runs at the next delivery, after the socket's own signal.
    QTimer::singleShot(0, this, [s = QPointer<QTcpSocket>(s)] { delete s.data(); });
}

void WhoisSocket::connect_to_relay() {
    close();
    error_text_.clear();
    state_ = kConnecting;
    // The look-up and the connect start from the event loop, so this call returns at once.
    const uint64_t connection = connection_;
    QTimer::singleShot(0, this, [this, connection] {
        if (connection == connection_ && state_ == kConnecting) start_connection(connection);
    });
}

void WhoisSocket::start_connection(uint64_t connection) {
    if (relay_.host.empty()) {
        fail("No whois relay");
        return;
    }
    // Without a look-up of its own the socket looks the relay's name up in the background, so
    // the look-up counts against the wait of the caller and never holds up the window.
    QString target = QString::fromStdString(relay_.host);
    if (QHostAddress literal; !literal.setAddress(target) && lookup_host_) {
        const std::string address = lookup_host_(relay_.host);
        if (connection != connection_) return;  // closed meanwhile
        if (address.empty()) {
            fail("Host not found");
            return;
        }
        target = QString::fromStdString(address);
    }
    socket_ = new QTcpSocket(this);
    socket_->setReadBufferSize(kReadBuffer);
    QObject::connect(socket_, &QTcpSocket::connected, this, [this] {
        state_ = kConnected;
        post(&Events::connected);
    });
    QObject::connect(socket_, &QTcpSocket::readyRead, this, [this] { post(&Events::data_arrival); });
    QObject::connect(socket_, &QTcpSocket::disconnected, this, [this] { on_disconnected(); });
    QObject::connect(socket_, &QTcpSocket::errorOccurred, this,
                     [this](QAbstractSocket::SocketError) { on_error(); });
    socket_->connectToHost(target, relay_.port);
}

void WhoisSocket::fail(const std::string& text) {
    error_text_ = text;
    state_ = kError;
    post(&Events::failed);
}

void WhoisSocket::on_disconnected() {
    if (state_ != kConnected && state_ != kConnecting) return;
    state_ = kClosing;
    // What came with the close is still to be taken: its data event goes first.
    if (socket_ != nullptr && socket_->bytesAvailable() > 0) post(&Events::data_arrival);
    post(&Events::closed);
}

void WhoisSocket::on_error() {
    if (socket_ == nullptr) return;
    switch (socket_->error()) {
        case QAbstractSocket::RemoteHostClosedError:
            on_disconnected();  // the peer's close, not a failure
            return;
        case QAbstractSocket::ConnectionRefusedError:
            fail("Connection refused");
            return;
        case QAbstractSocket::HostNotFoundError:
            fail("Host not found");
            return;
        case QAbstractSocket::SocketTimeoutError:
            fail("Timed out");
            return;
        default:
            fail("Network error: " + socket_->errorString().toStdString());
            return;
    }
}

bool WhoisSocket::send_data(std::string_view text) {
    if (state_ != kConnected || socket_ == nullptr) return false;
    const auto size = static_cast<qint64>(text.size());
    return socket_->write(text.data(), size) == size;
}

std::string WhoisSocket::get_data(size_t max_bytes, size_t* dropped) {
    std::string out;
    size_t thrown = 0;
    if (socket_ != nullptr) {
        const qint64 available = socket_->bytesAvailable();
        if (available > 0) {
            const auto keep =
                static_cast<qint64>(std::min<size_t>(static_cast<size_t>(available), max_bytes));
            out.resize(static_cast<size_t>(keep));
            const qint64 got = socket_->read(out.data(), keep);
            out.resize(got > 0 ? static_cast<size_t>(got) : 0);
            char sink[16 * 1024];
            for (qint64 n; (n = socket_->read(sink, sizeof sink)) > 0;) thrown += static_cast<size_t>(n);
        }
    }
    if (dropped != nullptr) *dropped = thrown;
    return out;
}

}  // namespace qf
