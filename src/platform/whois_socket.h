// The connection to the whois relay: one plain TCP connection at a time, driven like a socket
// control. Requests return at once; what happens on the wire comes back as events (connected,
// data arrived, closed by the peer, failed), each delivered as a queued event during event
// delivery, never inside a request call. Closing the socket ends its connection, and nothing of
// that connection reaches the handlers afterwards.
#pragma once

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QTcpSocket;

namespace qf {

// Where the relay listens. An empty host means there is no relay to talk to.
struct WhoisRelay {
    std::string host;
    uint16_t port = 43;
};

// QUILLFEN_WHOIS_SERVER ("host:port", or "host" for port 43) when set; otherwise the host of the
// maker's web site on port 43, or no relay while the site is the reserved offline default.
WhoisRelay whois_relay_address();

// "host:port" or "host" (port 43); an empty host when the text is not of that form.
WhoisRelay parse_whois_relay(std::string_view text);

class WhoisSocket final : public QObject {
  public:
    // The states the handlers read.
    enum State : int16_t {
        kClosed = 0,
        kConnecting = 6,
        kConnected = 7,
        kClosing = 8,  // the peer closed its end; what it sent can still be taken
        kError = 9,
    };

    struct Events {
        std::function<void()> connected;
        std::function<void()> data_arrival;
        std::function<void()> closed;  // the peer closed the connection
        std::function<void()> failed;  // the connection could not be made or broke; see error_text()
    };

    // Host look-up of the relay: the first IPv4 address as dotted text, "" when the name does not
    // resolve. Empty: the system's resolver, asked in the background. Address literals skip it.
    using LookupHost = std::function<std::string(const std::string&)>;

    explicit WhoisSocket(WhoisRelay relay, LookupHost lookup_host = {});
    ~WhoisSocket() override;
    WhoisSocket(const WhoisSocket&) = delete;
    WhoisSocket& operator=(const WhoisSocket&) = delete;

    void set_events(Events events) { events_ = std::move(events); }
    const WhoisRelay& relay() const { return relay_; }

    // Ends any connection; its pending events are dropped.
    void close();
    // Starts a connection to the relay from any local port and returns at once.
    void connect_to_relay();
    State state() const { return state_; }
    // Queues `text` for sending; false when not connected.
    bool send_data(std::string_view text);
    // Takes at most `max_bytes` of what has arrived; whatever else is waiting is read and
    // dropped, so a peer that sends without end costs no memory. `dropped` gets the count.
    std::string get_data(size_t max_bytes, size_t* dropped = nullptr);
    // Why the last connection failed ("Connection refused", ...); empty when it did not.
    const std::string& error_text() const { return error_text_; }

  private:
    void post(std::function<void()> Events::*which);
    void start_connection(uint64_t connection);
    void fail(const std::string& text);
    void on_disconnected();
    void on_error();

    WhoisRelay relay_;
    LookupHost lookup_host_;
    Events events_;
    QTcpSocket* socket_ = nullptr;
    State state_ = kClosed;
    uint64_t connection_ = 0;  // number of the current connection; events of older ones are dropped
    std::string error_text_;
};

}  // namespace qf
