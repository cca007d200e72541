// The POP3 client: requests that return at once and are answered later by events.
//
// `Pop3Client` is the interface the program talks to (the check cycle's client, the account
// test's and the probe's); `QtPop3Client` is the real one on QSslSocket. Rules every client
// keeps:
// - Every answer and every error is delivered as a queued event, during event delivery, never
//   inside the request call. A fast failure therefore cannot be overwritten by the caller's
//   "waiting" that it sets right after the request.
// - One session per log-on: a log-on starts a fresh session, and nothing of an earlier session
//   (late answers, errors, its close) reaches the listener afterwards.
// - Requests go over the wire one at a time in the order they were made; deletions waiting in a
//   row go out together, in one write, to a server that says it takes commands so (CAPA names
//   PIPELINING; asked once a session, the first time deletions wait in a row). CAPA is waited for a
//   few seconds at most (kPop3CapaWaitMs); after that everything goes one command at a time, and
//   CAPA's answer, should it still come, is read in its turn: two NOOPs tell it from the answers of
//   what follows, so no other command's answer is ever taken for it. A session that is to end
//   (its close was asked for) asks no CAPA, and gives up at once on one still unanswered: its NOOP
//   goes out ahead of QUIT, so the answer to QUIT is always QUIT's own. A request the caller
//   abandoned (it stopped waiting) on the wire finishes there, but its answer is dropped; one
//   that still waited for the wire is never sent. The close goes out right behind a request still
//   on the wire. Abandoning the close drops the connection.
// - The unique ids and sizes of a session's messages are fetched once, as whole lists ("UIDL",
//   "LIST"), on the first per-message id or size request; later ones are answered from that list,
//   still as queued events. A server that refuses a list, sends one over the cap or leaves a
//   message out is asked for that message alone ("UIDL n", "LIST n"), so every answer, error and
//   its text is the one the per-message command would give.
// - Messages may be read ahead (`read_ahead`): they go over the wire while the caller is busy
//   elsewhere, and a later `retrieve` of one in the same session is answered from what came, with
//   the very answer (data or error) the retrieve would have brought. A request made meanwhile
//   waits its turn behind them, but for what needs nothing of the wire while nothing but the
//   client's own requests (read-aheads, CAPA) is pending: the retrieve of a message that came
//   ahead, and an id or size the session's list holds, are told at once. Nobody is told anything
//   of a read-ahead that is never asked for. Several read-aheads in a row go out in one write, as
//   deletions do (a few at a time).
// - A log-on the server refused (its "-ERR" to USER, PASS or APOP) is told twice in one delivery:
//   first its own words alone (`on_logon_refused`, which nothing else calls), then `onerror(0,
//   ...)` with the text to show, "Login failed: " and those words. Every other failure carries a
//   fixed text of the client's own and tells no server words, so a test for words of the server's
//   refusal never meets the client's own words.
#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/pop3_wire.h"

class QSslSocket;

namespace qf {

// The error codes of `onerror`: which request failed.
enum Pop3ErrorCode : int32_t {
    kPop3ErrConnect = 0,
    kPop3ErrDelete = 1,
    kPop3ErrClose = 2,  // the close; no status belongs to it
    kPop3ErrMsgId = 3,
    kPop3ErrMsgSize = 4,
    kPop3ErrMsgCount = 6,
    kPop3ErrRetrieve = 9,
    kPop3ErrHeader = 10,
};

// Fixed error texts. A text that starts with "Login failed: " is a failed log-on: a refusal of
// the server, or one the client made before sending the password; the others hold none of the
// words "user", "login", "account" and "password".
inline constexpr const char* kPop3LoginFailedPrefix = "Login failed: ";
inline constexpr const char* kPop3NoApop = "Login failed: secure authentication not offered by the server";
inline constexpr const char* kPop3BadCredentials = "Login failed: the log-on data holds a line break";
inline constexpr const char* kPop3InvalidPort = "Invalid port";
inline constexpr const char* kPop3HostNotFound = "Host not found";
inline constexpr const char* kPop3ConnectionRefused = "Connection refused";
inline constexpr const char* kPop3ConnectionClosed = "Connection closed by server";
inline constexpr const char* kPop3TimedOut = "Timed out";
inline constexpr const char* kPop3NotConnected = "Not connected";
inline constexpr const char* kPop3NetworkError = "Network error";
inline constexpr const char* kPop3TlsErrorPrefix = "TLS error: ";
inline constexpr const char* kPop3StlsRefused = "TLS error: the server refused to start TLS";
inline constexpr const char* kPop3BadReply = "Unexpected reply from server";
inline constexpr const char* kPop3LineTooLong = "Server sent an over-long line";
inline constexpr const char* kPop3ReplyTooLarge = "Reply larger than the server announced";
inline constexpr const char* kPop3ErrReplyEmpty = "Error reply from server";

// Bounds on what a server may send.
inline constexpr size_t kPop3MaxLine = 64 * 1024;             // one reply line
inline constexpr size_t kPop3MaxReply = 16 * 1024 * 1024;     // one multi-line reply, at most
inline constexpr size_t kPop3MinReplyCap = 1024 * 1024;       // cap when the size is small
inline constexpr size_t kPop3ReplyCapFactor = 4;              // cap = factor * announced size
inline constexpr size_t kPop3MaxListReply = 4 * 1024 * 1024;  // a whole UIDL or LIST list

// How long the answer to CAPA is waited for before the session goes on one command at a time.
inline constexpr int kPop3CapaWaitMs = 5000;

// The answers of a client. Names are those of the program's handlers.
class Pop3Events {
  public:
    virtual ~Pop3Events() = default;
    virtual void onconnected() = 0;
    virtual void ongettotalofmails(int32_t lCount) = 0;
    virtual void OnGetMsgID(const std::string& sMsgID, int32_t lMsg) = 0;
    virtual void OnGetMsgSize(int32_t lSize, int32_t lMsg) = 0;
    virtual void OnRetrieved(const std::string& sData, int32_t lCount) = 0;
    virtual void ongetmsgheader(const std::string& sData, int32_t lCount) = 0;
    virtual void Ondeleted(int32_t lMsg) = 0;
    virtual void onclosed() = 0;
    virtual void onerror(int32_t lError, const std::string& ErrDescription) = 0;
    // The server refused the log-on with these words (without the client's "Login failed: ",
    // the password blanked out); the onerror(0, ...) of the same refusal follows at once.
    virtual void on_logon_refused(const std::string& /*server_text*/) {}
    // An answer came for a request its caller had abandoned, and was dropped.
    virtual void on_late_answer_dropped(const std::string& /*request*/) {}
};

class Pop3Client {
  public:
    using RequestId = uint64_t;

    virtual ~Pop3Client() = default;

    virtual void set_listener(std::shared_ptr<Pop3Events> listener) = 0;

    // Settings for the next log-on.
    virtual void set_server_port(int32_t port) = 0;
    virtual void ssl_init() = 0;  // use TLS from the next log-on on
    // The TLS variant of the next log-on. There is one, 0: verified TLS, from the first byte or by
    // STLS as the port says; the check and the account test still name it when they turn TLS on.
    virtual void set_ssl_mode(int32_t mode) = 0;
    virtual void ssl_uninit() = 0;                  // the next log-on is plain again
    virtual void set_timeout(int32_t seconds) = 0;  // idle time allowed per outstanding request

    // Log-on: USER/PASS, or APOP with the greeting's time stamp. Answered by `onconnected` once
    // the log-on succeeded, or by `onerror(0, text)`.
    virtual RequestId connect(const std::string& server, const std::string& user,
                              const std::string& password) = 0;
    virtual RequestId secure_connect(const std::string& server, const std::string& user,
                                     const std::string& password) = 0;

    virtual RequestId gettotalofmails() = 0;
    virtual RequestId getmsgid(int32_t n) = 0;
    virtual RequestId getmsgsize(int32_t n) = 0;
    virtual RequestId retrieve(int32_t n) = 0;
    virtual RequestId getmsgheader(int32_t n) = 0;
    virtual RequestId delete_message(int32_t n) = 0;  // becomes final only at close
    virtual RequestId close() = 0;

    // The caller stopped waiting for this request: its answer, whenever it comes, is dropped; one
    // still waiting for the wire never goes out. Abandoning a log-on ends that session. True when
    // the request went out to the server, so what it asks may still be done; false when it never
    // will be.
    virtual bool abandon(RequestId id) = 0;

    // What the session's whole id and size lists say of message `n`, once both were fetched and
    // name it: a look at what the client holds, not a request.
    struct ListedMessage {
        std::string id;
        int64_t size = 0;
    };
    virtual std::optional<ListedMessage> listed_message(int32_t /*n*/) const { return std::nullopt; }
    // Starts fetching messages `numbers` now, in this order, each to be taken by a later
    // `retrieve` of it in this session (see the rules above). Replaces the earlier read-aheads
    // nobody took that are not among them; ignored outside a session.
    virtual void read_ahead(const std::vector<int32_t>& /*numbers*/) {}
    void read_ahead(int32_t n) { read_ahead(std::vector<int32_t>{n}); }
    // True while a message read ahead and not yet asked for is still coming in: a request made
    // now waits behind it.
    virtual bool reading_ahead() const { return false; }
    // True while request `id` waits behind the client's own requests: a message read ahead that is
    // still coming in, or the question whether the server takes commands in a row (on the wire,
    // or to go out before it).
    virtual bool waits_behind_own_requests(RequestId /*id*/) const { return reading_ahead(); }
    // Bytes the server sent in this session so far, for telling a stalled server from a slow one;
    // nothing when the client cannot say.
    virtual std::optional<uint64_t> bytes_received() const { return std::nullopt; }

    // True from a successful log-on until the session ends (close, loss or a new log-on). A
    // failed request while this is false means the session was lost, not refused by the server.
    virtual bool logged_on() const = 0;
    // Why the session of the last log-on was lost after it had logged on (dropped by the server, a
    // fault, its close given up): the text every request of it was failed with. "" while it lasts,
    // once it ended by QUIT, and when the client cannot say.
    virtual std::string lost_reason() const { return {}; }
};

// The real client on QSslSocket.
class QtPop3Client final : public QObject, public Pop3Client {
  public:
    struct Options {
        // Host look-up: the first IPv4 address as dotted text, "" when the name does not
        // resolve. Empty: the system's resolver through c-ares. Address literals skip it.
        std::function<std::string(const std::string&)> lookup_host;
        // Certificate authorities trusted besides the system's (the tests' own CA).
        QList<QSslCertificate> extra_ca_certificates;
        // The plain POP3 port: with TLS on, a log-on to it starts TLS by STLS; any other port
        // speaks TLS from the first byte.
        int32_t stls_port = 110;
        // Gets the TLS library's own text of a failed handshake; the error text says it in words.
        std::function<void(const std::string&)> log;
        // How long CAPA's answer is waited for.
        int capa_wait_ms = kPop3CapaWaitMs;
    };

    QtPop3Client();
    explicit QtPop3Client(Options options);
    ~QtPop3Client() override;

    void set_listener(std::shared_ptr<Pop3Events> listener) override;
    void set_server_port(int32_t port) override { port_ = port; }
    void ssl_init() override { use_tls_ = true; }
    void set_ssl_mode(int32_t) override {}
    void ssl_uninit() override { use_tls_ = false; }
    void set_timeout(int32_t seconds) override;

    RequestId connect(const std::string& server, const std::string& user,
                      const std::string& password) override;
    RequestId secure_connect(const std::string& server, const std::string& user,
                             const std::string& password) override;
    RequestId gettotalofmails() override;
    RequestId getmsgid(int32_t n) override;
    RequestId getmsgsize(int32_t n) override;
    RequestId retrieve(int32_t n) override;
    RequestId getmsgheader(int32_t n) override;
    RequestId delete_message(int32_t n) override;
    RequestId close() override;
    bool abandon(RequestId id) override;
    bool logged_on() const override { return phase_ == Phase::Ready || phase_ == Phase::Busy; }
    std::string lost_reason() const override { return phase_ == Phase::Lost ? lost_reason_ : std::string(); }
    std::optional<ListedMessage> listed_message(int32_t n) const override;
    using Pop3Client::read_ahead;
    void read_ahead(const std::vector<int32_t>& numbers) override;
    bool reading_ahead() const override;
    bool waits_behind_own_requests(RequestId id) const override;
    std::optional<uint64_t> bytes_received() const override { return bytes_in_; }

  private:
    // ReadAhead: "RETR n" for a message read ahead; the answer is kept, not told. Capa: the
    // client's own question whether the server takes commands in a row; Noop: what tells a late
    // CAPA answer from the answers after it. Nobody is told of these.
    enum class Kind { Logon, Count, MsgId, MsgSize, Retrieve, Header, Delete, Close, ReadAhead, Capa, Noop };
    enum class Phase {
        Idle,        // no session
        Connecting,  // look-up, TCP connect, implicit TLS handshake
        Greeting,    // waiting for the server's greeting
        Stls,        // STLS sent
        Handshake,   // TLS started after STLS
        User,        // USER sent
        Pass,        // PASS sent
        Apop,        // APOP sent
        Ready,       // logged on, nothing on the wire
        Busy,        // logged on, one request on the wire
        Quitting,    // QUIT sent
        Ended,       // closed by QUIT, or log-on failed
        Lost,        // dropped after log-on, or by a fault
    };
    struct Request {
        RequestId id = 0;
        Kind kind = Kind::Count;
        int32_t n = 0;
    };
    // A session's whole UIDL or LIST list: not asked yet, read, or not to be asked again.
    enum class ListState { Unknown, Loaded, Unavailable };

    RequestId log_on(const std::string& server, const std::string& user, const std::string& password,
                     bool apop);
    RequestId enqueue(Kind kind, int32_t n);
    void start_session();
    void send_line(const std::string& line);
    void send_wire(std::string wire);
    void send_in_a_row();
    bool next_on_wire();
    void finish_capa(bool pipelining_named);
    void capa_overdue();
    void give_up_capa();
    void capa_unclear_line(const std::string& line);
    // Nothing but the client's own requests (messages read ahead, CAPA, NOOP) waits for the wire
    // or is on it.
    bool only_own_pending() const;
    void send_next();
    void on_connected_tcp();
    void on_encrypted();
    void on_ready_read();
    void on_socket_error();
    void log_tls_detail(const QString& library_text) const;
    void on_disconnected();
    void process_input();
    bool took(Pop3Reader::Result result);
    void handle_logon_line(const std::string& line);
    void begin_auth();
    void handle_reply_line(const std::string& line);
    void finish_data();
    void logon_failed(const std::string& text, bool tell = true);
    // The server's "-ERR" to USER, PASS or APOP, with its own words.
    void logon_refused(const std::string& server_text);
    std::string without_password(std::string text) const;
    void logon_succeeded();
    void fail_session(const std::string& reason);
    void fail_pending(const std::string& reason);
    void end_socket(bool graceful = false);
    void restart_idle_timer();
    size_t reply_cap(const Request& r) const;
    // Forgets the read-aheads nobody took (`keep`: but these messages').
    void drop_read_aheads(const std::vector<int32_t>& keep = {});
    bool answer_from_read_ahead(const Request& r);
    void send_request(const Request& r);
    bool answer_from_list(const Request& r);
    static bool is_read_ahead(const Request& r);
    // The client's own requests: nobody waits for their answers.
    static bool is_own(const Request& r);
    void finish_list();

    // Queues the delivery of one answer; dropped if the session changed or the request was
    // abandoned by then.
    void post(RequestId id, const char* what, std::function<void(Pop3Events&)> deliver);
    void post_error(const Request& r, const std::string& text);

    Options options_;
    std::shared_ptr<Pop3Events> listener_;
    int32_t port_ = 110;
    bool use_tls_ = false;
    int32_t timeout_s_ = 45;

    RequestId next_id_ = 1;
    uint64_t session_ = 0;  // number of the current session; 0 before the first log-on
    std::unordered_set<RequestId> abandoned_;

    // The current session.
    Phase phase_ = Phase::Idle;
    QSslSocket* socket_ = nullptr;
    QTimer idle_timer_;
    std::string host_;
    std::string user_;
    std::string password_;
    bool apop_ = false;
    bool implicit_tls_ = false;  // TLS from the first byte
    bool stls_ = false;          // TLS started by STLS on the plain port
    std::string apop_stamp_;     // the greeting's time stamp
    RequestId logon_id_ = 0;
    QList<QSslError> tls_errors_;
    std::string lost_reason_;
    std::deque<Request> queue_;  // waiting requests; the front one is on the wire when Busy
    Request current_;
    Pop3Reader reader_{kPop3MaxLine};   // what the server sent, and the answer being read
    std::map<int32_t, int64_t> sizes_;  // sizes the server announced in this session
    // The whole lists of this session, and which one is on the wire for the current request.
    ListState id_list_state_ = ListState::Unknown;
    ListState size_list_state_ = ListState::Unknown;
    std::map<int32_t, std::string> listed_ids_;
    std::map<int32_t, int64_t> listed_sizes_;
    bool listing_ = false;       // the current request's list command is on the wire
    bool quit_on_wire_ = false;  // QUIT was written behind the request on the wire
    // Whether the server takes commands in a row; deletions sent in one go behind current_, each
    // still to be answered, in order.
    enum class Pipelining { Unknown, Yes, No };
    Pipelining pipelining_ = Pipelining::Unknown;
    // CAPA went unanswered for its wait: the NOOPs behind it tell its answer from theirs.
    QTimer capa_timer_;
    bool capa_late_ = false;
    // A late CAPA's first line was "+OK": CAPA's own, or the first NOOP's; the next line tells.
    bool capa_unclear_ = false;
    uint64_t bytes_in_ = 0;  // what the server sent in this session
    std::deque<Request> on_wire_;
    // The messages read ahead: each one's request while it waits for the wire or is on it, then its
    // answer, kept until a retrieve of it takes it (`taken_by`) and it is told in that one's turn.
    struct ReadAheadAnswer {
        RequestId request = 0;
        int32_t n = 0;
        bool arrived = false;
        bool failed = false;
        std::string error;
        std::shared_ptr<const std::string> data;
        RequestId taken_by = 0;
    };
    std::deque<ReadAheadAnswer> aheads_;
    ReadAheadAnswer* ahead_of_request(RequestId id);
};

}  // namespace qf
