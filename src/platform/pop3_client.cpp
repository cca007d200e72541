#include "platform/pop3_client.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <algorithm>
#include <limits>

#include "platform/pop3_wire.h"
#include "platform/resolver.h"
#include "platform/tls_failure_text.h"

namespace qf {

namespace {

int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(v, std::numeric_limits<int32_t>::max()));
}

const char* request_name(int kind_index) {
    static const char* const names[] = {
        "connect", "gettotalofmails", "getmsgid", "getmsgsize", "retrieve", "getmsgheader",
        "delete",  "close",           "retrieve", "capa",       "noop"};
    return names[kind_index];
}

}  // namespace

QtPop3Client::QtPop3Client() : QtPop3Client(Options{}) {}

QtPop3Client::QtPop3Client(Options options) : options_(std::move(options)) {
    if (!options_.lookup_host) {
        options_.lookup_host = [](const std::string& host) { return resolve_host_ip(Resolver{}, host); };
    }
    idle_timer_.setSingleShot(true);
    QObject::connect(&idle_timer_, &QTimer::timeout, this, [this] { fail_session(kPop3TimedOut); });
    capa_timer_.setSingleShot(true);
    QObject::connect(&capa_timer_, &QTimer::timeout, this, [this] { capa_overdue(); });
}

QtPop3Client::~QtPop3Client() {
    end_socket();
    // The socket is our child: it goes with us, whether or not its zero timer has run.
}

void QtPop3Client::set_listener(std::shared_ptr<Pop3Events> listener) { listener_ = std::move(listener); }

void QtPop3Client::set_timeout(int32_t seconds) {
    timeout_s_ = seconds;
    if (idle_timer_.isActive()) restart_idle_timer();
}

void QtPop3Client::post(RequestId id, const char* what, std::function<void(Pop3Events&)> deliver) {
    const uint64_t session = session_;
    QMetaObject::invokeMethod(
        this,
        [this, session, id, what, deliver = std::move(deliver)] {
            if (session != session_) return;  // an earlier session: never reaches the listener
            const std::shared_ptr<Pop3Events> listener = listener_;
            if (id != 0 && abandoned_.erase(id) > 0) {
                if (listener) listener->on_late_answer_dropped(what);
                return;
            }
            if (listener) deliver(*listener);
        },
        Qt::QueuedConnection);
}

void QtPop3Client::post_error(const Request& r, const std::string& text) {
    static const int32_t codes[] = {kPop3ErrConnect,  kPop3ErrMsgCount, kPop3ErrMsgId,  kPop3ErrMsgSize,
                                    kPop3ErrRetrieve, kPop3ErrHeader,   kPop3ErrDelete, kPop3ErrClose,
                                    kPop3ErrRetrieve, kPop3ErrClose,    kPop3ErrClose};
    const int kind = static_cast<int>(r.kind);
    const int32_t code = codes[kind];
    post(r.id, request_name(kind), [code, text](Pop3Events& e) { e.onerror(code, text); });
}

// ---- log-on ------------------------------------------------------------------------------

Pop3Client::RequestId QtPop3Client::connect(const std::string& server, const std::string& user,
                                            const std::string& password) {
    return log_on(server, user, password, false);
}

Pop3Client::RequestId QtPop3Client::secure_connect(const std::string& server, const std::string& user,
                                                   const std::string& password) {
    return log_on(server, user, password, true);
}

Pop3Client::RequestId QtPop3Client::log_on(const std::string& server, const std::string& user,
                                           const std::string& password, bool apop) {
    // A new session: whatever the old one still had in flight is cut off.
    end_socket();
    ++session_;
    abandoned_.clear();
    queue_.clear();
    sizes_.clear();
    id_list_state_ = size_list_state_ = ListState::Unknown;
    listed_ids_.clear();
    listed_sizes_.clear();
    listing_ = false;
    quit_on_wire_ = false;
    pipelining_ = Pipelining::Unknown;
    capa_late_ = false;
    capa_unclear_ = false;
    bytes_in_ = 0;
    on_wire_.clear();
    aheads_.clear();
    reader_.reset();
    tls_errors_.clear();
    lost_reason_.clear();
    apop_stamp_.clear();

    const RequestId id = next_id_++;
    logon_id_ = id;
    host_ = server;
    while (!host_.empty() && (host_.back() == ' ' || host_.back() == '\t')) host_.pop_back();
    while (!host_.empty() && (host_.front() == ' ' || host_.front() == '\t')) host_.erase(0, 1);
    user_ = user;
    password_ = password;
    apop_ = apop;
    implicit_tls_ = use_tls_ && port_ != options_.stls_port;
    stls_ = use_tls_ && port_ == options_.stls_port;
    phase_ = Phase::Connecting;

    if (port_ < 1 || port_ > 65535) {
        logon_failed(kPop3InvalidPort);
    } else if (pop3_has_line_break(user_) || pop3_has_line_break(password_)) {
        logon_failed(kPop3BadCredentials);
    } else {
        // The look-up and connect start from the event loop, so this call returns at once.
        const uint64_t session = session_;
        QTimer::singleShot(0, this, [this, session] {
            if (session == session_ && phase_ == Phase::Connecting) start_session();
        });
    }
    return id;
}

void QtPop3Client::start_session() {
    std::string address;
    QHostAddress literal;
    if (literal.setAddress(QString::fromStdString(host_))) {
        address = host_;
    } else if (!host_.empty()) {
        address = options_.lookup_host(host_);
    }
    if (address.empty()) {
        logon_failed(kPop3HostNotFound);
        return;
    }
    if ((implicit_tls_ || stls_) && !QSslSocket::supportsSsl()) {
        logon_failed(std::string(kPop3TlsErrorPrefix) + "no TLS support on this system");
        return;
    }

    socket_ = new QSslSocket(this);
    // Bounds what Qt buffers for us; the reply caps bound the rest.
    socket_->setReadBufferSize(static_cast<qint64>(kPop3MinReplyCap));
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    if (!options_.extra_ca_certificates.isEmpty()) conf.addCaCertificates(options_.extra_ca_certificates);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket_->setSslConfiguration(conf);
    socket_->setPeerVerifyName(QString::fromStdString(host_));

    QObject::connect(socket_, &QSslSocket::connected, this, [this] { on_connected_tcp(); });
    QObject::connect(socket_, &QSslSocket::encrypted, this, [this] { on_encrypted(); });
    QObject::connect(socket_, &QSslSocket::readyRead, this, [this] { on_ready_read(); });
    QObject::connect(socket_, &QSslSocket::errorOccurred, this,
                     [this](QAbstractSocket::SocketError) { on_socket_error(); });
    QObject::connect(socket_, &QSslSocket::disconnected, this, [this] { on_disconnected(); });
    QObject::connect(socket_, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        // Never ignored: the handshake fails, and the reason goes into the error text.
        tls_errors_ = errors;
        for (const QSslError& e : errors) log_tls_detail(e.errorString());
    });

    restart_idle_timer();
    const QString qaddress = QString::fromStdString(address);
    const auto port = static_cast<quint16>(port_);
    if (implicit_tls_) {
        socket_->connectToHostEncrypted(qaddress, port, QString::fromStdString(host_));
    } else {
        socket_->connectToHost(qaddress, port);
    }
}

void QtPop3Client::on_connected_tcp() {
    if (phase_ == Phase::Connecting && !implicit_tls_) {
        phase_ = Phase::Greeting;
        restart_idle_timer();
    }
}

void QtPop3Client::on_encrypted() {
    restart_idle_timer();
    if (phase_ == Phase::Connecting && implicit_tls_) {
        phase_ = Phase::Greeting;
        process_input();
    } else if (phase_ == Phase::Handshake) {
        begin_auth();
    }
}

void QtPop3Client::handle_logon_line(const std::string& line) {
    const Pop3Status status = pop3_status(line);
    if (status == Pop3Status::Neither) {
        logon_failed(kPop3BadReply);
        return;
    }
    const bool err = status == Pop3Status::Err;
    const std::string text = pop3_reply_text(line);
    switch (phase_) {
        case Phase::Greeting: {
            if (err) {
                logon_failed("Server refused the connection: " + text);
                return;
            }
            apop_stamp_ = pop3_apop_stamp(line);
            if (stls_) {
                send_line("STLS");
                phase_ = Phase::Stls;
            } else {
                begin_auth();
            }
            return;
        }
        case Phase::Stls:
            if (err) {
                logon_failed(kPop3StlsRefused);
                return;
            }
            // Nothing the server sent in the clear before the handshake may count afterwards.
            reader_.drop_input();
            phase_ = Phase::Handshake;
            socket_->setPeerVerifyName(QString::fromStdString(host_));
            socket_->startClientEncryption();
            return;
        case Phase::User:
            if (err) {
                logon_refused(text);
                return;
            }
            send_line("PASS " + password_);
            phase_ = Phase::Pass;
            return;
        case Phase::Pass:
        case Phase::Apop:
            if (err) {
                logon_refused(text);
                return;
            }
            logon_succeeded();
            return;
        default:
            return;
    }
}

void QtPop3Client::begin_auth() {
    if (apop_) {
        // Never falls back to sending the password in the clear.
        if (apop_stamp_.empty()) {
            logon_failed(kPop3NoApop);
            return;
        }
        send_line("APOP " + user_ + " " + pop3_apop_digest(apop_stamp_, password_));
        phase_ = Phase::Apop;
    } else {
        send_line("USER " + user_);
        phase_ = Phase::User;
    }
}

void QtPop3Client::logon_succeeded() {
    password_.assign(password_.size(), '\0');
    password_.clear();
    phase_ = Phase::Ready;
    post(logon_id_, "connect", [](Pop3Events& e) { e.onconnected(); });
    send_next();
}

std::string QtPop3Client::without_password(std::string text) const {
    // A server that repeats the password in its refusal must not put it into a message box or
    // the log. Very short passwords are not looked for: they would blank out ordinary words.
    if (password_.size() >= 3) {
        for (size_t at = text.find(password_); at != std::string::npos; at = text.find(password_, at + 8))
            text.replace(at, password_.size(), "********");
    }
    return text;
}

void QtPop3Client::logon_refused(const std::string& server_text) {
    const std::string words = without_password(server_text);
    const std::string shown = kPop3LoginFailedPrefix + words;
    password_.assign(password_.size(), '\0');
    password_.clear();
    // One delivery for both, so that nobody sees the error without the words or the other way.
    post(logon_id_, "connect", [words, shown](Pop3Events& e) {
        e.on_logon_refused(words);
        e.onerror(kPop3ErrConnect, shown);
    });
    logon_failed(shown, false);
}

void QtPop3Client::logon_failed(const std::string& text, bool tell) {
    const std::string shown = without_password(text);
    password_.assign(password_.size(), '\0');
    password_.clear();
    if (tell) post_error(Request{logon_id_, Kind::Logon, 0}, shown);
    phase_ = Phase::Ended;
    end_socket();
    fail_pending(kPop3NotConnected);
}

// ---- requests ----------------------------------------------------------------------------

Pop3Client::RequestId QtPop3Client::enqueue(Kind kind, int32_t n) {
    const Request r{next_id_++, kind, n};
    switch (phase_) {
        case Phase::Idle:
        case Phase::Ended:
        case Phase::Lost:
        case Phase::Quitting: {
            const bool lost = phase_ == Phase::Lost;
            const std::string reason = lost ? lost_reason_ : std::string(kPop3NotConnected);
            if (kind == Kind::Close) {
                if (lost) post_error(r, reason);
                post(r.id, "close", [](Pop3Events& e) { e.onclosed(); });
            } else {
                post_error(r, reason);
            }
            break;
        }
        default:
            if (kind == Kind::Retrieve) {
                const auto ahead = std::find_if(aheads_.begin(), aheads_.end(), [n](const ReadAheadAnswer& a) {
                    return a.taken_by == 0 && a.n == n;
                });
                if (ahead != aheads_.end() && !ahead->arrived) {
                    // Still waiting for the wire or on it: from now on it is this retrieve.
                    const RequestId was = ahead->request;
                    if (phase_ == Phase::Busy && current_.id == was) current_ = r;
                    for (Request& q : on_wire_)
                        if (q.id == was) q = r;
                    for (Request& q : queue_)
                        if (q.id == was) q = r;
                    aheads_.erase(ahead);
                    break;
                }
                if (ahead != aheads_.end()) {
                    ahead->taken_by = r.id;  // told in this request's turn, from what came
                    // Nobody waits for what is ahead of it (messages read ahead, CAPA): its turn is now.
                    if (only_own_pending() && answer_from_read_ahead(r)) break;
                }
            }
            if (kind == Kind::Close) {
                // Requests the caller gave up on are never sent, nor is a read-ahead nobody took:
                // the session ends with them.
                drop_read_aheads();
                std::erase_if(queue_, [this](const Request& q) { return abandoned_.count(q.id) != 0; });
                // A session that ends has no use for commands in a row, and an answer to QUIT must
                // never be taken for CAPA's: a CAPA not answered yet is given up now, and its NOOP
                // goes out ahead of QUIT to tell the two apart.
                if (phase_ == Phase::Busy && current_.kind == Kind::Capa && !capa_late_ &&
                    !reader_.in_answer())
                    give_up_capa();
                if (phase_ == Phase::Busy && queue_.empty()) {
                    // A request is still on the wire (one the caller gave up on, say, from a server
                    // that stalled in the middle of a message). POP3 answers in order, so QUIT can go
                    // out behind it at once: a server that finishes the answer ends the session, and
                    // commits its deletions, without the client having to wait its turn.
                    send_line("QUIT");
                    quit_on_wire_ = true;
                }
            }
            // An id or size the session's list holds does not wait behind the client's own requests
            // (messages read ahead, CAPA): nobody waits for those.
            if ((kind == Kind::MsgId || kind == Kind::MsgSize) && only_own_pending() &&
                (kind == Kind::MsgId ? id_list_state_ : size_list_state_) == ListState::Loaded &&
                answer_from_list(r))
                break;
            queue_.push_back(r);
            send_next();
            break;
    }
    return r.id;
}

Pop3Client::RequestId QtPop3Client::gettotalofmails() { return enqueue(Kind::Count, 0); }
Pop3Client::RequestId QtPop3Client::getmsgid(int32_t n) { return enqueue(Kind::MsgId, n); }
Pop3Client::RequestId QtPop3Client::getmsgsize(int32_t n) { return enqueue(Kind::MsgSize, n); }
Pop3Client::RequestId QtPop3Client::retrieve(int32_t n) { return enqueue(Kind::Retrieve, n); }
Pop3Client::RequestId QtPop3Client::getmsgheader(int32_t n) { return enqueue(Kind::Header, n); }
Pop3Client::RequestId QtPop3Client::delete_message(int32_t n) { return enqueue(Kind::Delete, n); }
Pop3Client::RequestId QtPop3Client::close() { return enqueue(Kind::Close, 0); }

bool QtPop3Client::abandon(RequestId id) {
    if (id == 0) return false;
    // One still waiting for the wire (behind a message read ahead, say) is simply not sent.
    const auto waiting =
        std::find_if(queue_.begin(), queue_.end(), [id](const Request& q) { return q.id == id; });
    if (waiting != queue_.end() && waiting->kind != Kind::Close) {
        queue_.erase(waiting);
        std::erase_if(aheads_, [id](const ReadAheadAnswer& a) { return a.taken_by == id; });
        return false;
    }
    abandoned_.insert(id);
    const bool logging_on = phase_ == Phase::Connecting || phase_ == Phase::Greeting ||
                            phase_ == Phase::Stls || phase_ == Phase::Handshake || phase_ == Phase::User ||
                            phase_ == Phase::Pass || phase_ == Phase::Apop;
    // The caller gave up on the log-on: the session ends, and nobody is told of it.
    if (id == logon_id_ && logging_on) {
        logon_failed(kPop3TimedOut, false);
        return true;
    }
    // The caller gave up on the close: the server did not end the session in time, so the
    // connection is dropped now rather than left open until the next log-on.
    const bool closing = (phase_ == Phase::Quitting && current_.id == id) ||
                         std::any_of(queue_.begin(), queue_.end(),
                                     [id](const Request& q) { return q.id == id && q.kind == Kind::Close; });
    if (closing) {
        phase_ = Phase::Lost;
        lost_reason_ = kPop3TimedOut;
        end_socket();
        fail_pending(kPop3TimedOut);
    }
    return true;
}

std::optional<Pop3Client::ListedMessage> QtPop3Client::listed_message(int32_t n) const {
    const auto id = listed_ids_.find(n);
    const auto size = listed_sizes_.find(n);
    if (id == listed_ids_.end() || size == listed_sizes_.end()) return std::nullopt;
    return ListedMessage{id->second, size->second};
}

void QtPop3Client::read_ahead(const std::vector<int32_t>& numbers) {
    if (phase_ != Phase::Ready && phase_ != Phase::Busy) return;
    if (quit_on_wire_) return;
    if (std::any_of(queue_.begin(), queue_.end(), [](const Request& q) { return q.kind == Kind::Close; }))
        return;
    drop_read_aheads(numbers);
    for (const int32_t n : numbers) {
        if (std::any_of(aheads_.begin(), aheads_.end(), [n](const ReadAheadAnswer& a) { return a.n == n; }))
            continue;
        const Request r{next_id_++, Kind::ReadAhead, n};
        ReadAheadAnswer a;
        a.request = r.id;
        a.n = n;
        aheads_.push_back(std::move(a));
        queue_.push_back(r);
    }
    send_next();
}

bool QtPop3Client::is_read_ahead(const Request& r) { return r.kind == Kind::ReadAhead; }

bool QtPop3Client::reading_ahead() const {
    const auto ahead = is_read_ahead;
    if (phase_ == Phase::Busy && ahead(current_)) return true;
    return std::any_of(on_wire_.begin(), on_wire_.end(), ahead) || std::any_of(queue_.begin(), queue_.end(), ahead);
}

bool QtPop3Client::is_own(const Request& r) {
    return r.kind == Kind::ReadAhead || r.kind == Kind::Capa || r.kind == Kind::Noop;
}

bool QtPop3Client::waits_behind_own_requests(RequestId id) const {
    if (phase_ != Phase::Busy && phase_ != Phase::Ready) return false;
    bool behind = false;
    if (phase_ == Phase::Busy) {
        if (current_.id == id) return false;
        behind = is_own(current_);
    }
    for (const Request& r : on_wire_) {
        if (r.id == id) return behind;
        behind = behind || is_own(r);
    }
    for (const Request& r : queue_) {
        if (r.id == id) return behind;
        behind = behind || is_own(r);
    }
    return false;
}

bool QtPop3Client::only_own_pending() const {
    if (phase_ == Phase::Busy && (listing_ || !is_own(current_))) return false;
    if (phase_ != Phase::Busy && phase_ != Phase::Ready) return false;
    return std::all_of(on_wire_.begin(), on_wire_.end(), is_own) &&
           std::all_of(queue_.begin(), queue_.end(), is_own);
}

// Forgets the read-aheads nobody took, but those of `keep`: one still waiting for the wire is not
// sent; one on the wire finishes there, and what it brings is dropped.
void QtPop3Client::drop_read_aheads(const std::vector<int32_t>& keep) {
    std::unordered_set<RequestId> dropped;
    std::erase_if(aheads_, [&](const ReadAheadAnswer& a) {
        if (a.taken_by != 0 || std::find(keep.begin(), keep.end(), a.n) != keep.end()) return false;
        dropped.insert(a.request);
        return true;
    });
    if (!dropped.empty()) std::erase_if(queue_, [&dropped](const Request& q) { return dropped.count(q.id) != 0; });
}

QtPop3Client::ReadAheadAnswer* QtPop3Client::ahead_of_request(RequestId id) {
    const auto it =
        std::find_if(aheads_.begin(), aheads_.end(), [id](const ReadAheadAnswer& a) { return a.request == id; });
    return it == aheads_.end() ? nullptr : &*it;
}

// Tells a retrieve whose message came as a read-ahead what came; false for any other request.
bool QtPop3Client::answer_from_read_ahead(const Request& r) {
    if (r.kind != Kind::Retrieve) return false;
    const auto it = std::find_if(aheads_.begin(), aheads_.end(),
                                 [&r](const ReadAheadAnswer& a) { return a.taken_by == r.id; });
    if (it == aheads_.end()) return false;
    const ReadAheadAnswer kept = std::move(*it);
    aheads_.erase(it);
    if (kept.failed) {
        post_error(r, kept.error);
    } else {
        const int32_t n = r.n;
        post(r.id, "retrieve", [data = kept.data, n](Pop3Events& e) { e.OnRetrieved(*data, n); });
    }
    return true;
}

void QtPop3Client::send_next() {
    while (phase_ == Phase::Ready) {
        if (queue_.empty()) {
            idle_timer_.stop();
            return;
        }
        current_ = queue_.front();
        queue_.pop_front();
        if (answer_from_read_ahead(current_)) continue;
        if (current_.kind == Kind::MsgId || current_.kind == Kind::MsgSize) {
            const bool ids = current_.kind == Kind::MsgId;
            const ListState state = ids ? id_list_state_ : size_list_state_;
            if (state == ListState::Loaded && answer_from_list(current_)) continue;
            if (state == ListState::Unknown) {
                // The first id (or size) of the session: the whole list, in one round trip.
                phase_ = Phase::Busy;
                listing_ = true;
                send_line(ids ? "UIDL" : "LIST");
                restart_idle_timer();
                return;
            }
        }
        const bool in_a_row = (current_.kind == Kind::Delete || current_.kind == Kind::ReadAhead) &&
                              !queue_.empty() && queue_.front().kind == current_.kind;
        // Once the session is to end, CAPA is not asked: what waits goes out one at a time.
        const bool ask_capa = pipelining_ == Pipelining::Unknown &&
                              std::none_of(queue_.begin(), queue_.end(),
                                           [](const Request& q) { return q.kind == Kind::Close; });
        if (in_a_row && (pipelining_ == Pipelining::Yes || ask_capa)) {
            if (pipelining_ == Pipelining::Yes) {
                send_in_a_row();
                return;
            }
            // Requests of one kind wait in a row: first ask whether they may go out together.
            queue_.push_front(current_);
            current_ = Request{0, Kind::Capa, 0};
            phase_ = Phase::Busy;
            send_line("CAPA");
            restart_idle_timer();
            capa_timer_.start(options_.capa_wait_ms);
            return;
        }
        send_request(current_);
        return;
    }
}

void QtPop3Client::send_request(const Request& r) {
    const std::string n = std::to_string(r.n);
    phase_ = Phase::Busy;
    switch (r.kind) {
        case Kind::Count:
            send_line("STAT");
            break;
        case Kind::MsgId:
            send_line("UIDL " + n);
            break;
        case Kind::MsgSize:
            send_line("LIST " + n);
            break;
        case Kind::Retrieve:
        case Kind::ReadAhead:
            send_line("RETR " + n);
            break;
        case Kind::Header:
            send_line("TOP " + n + " 0");
            break;
        case Kind::Delete:
            send_line("DELE " + n);
            break;
        case Kind::Close:
            if (!quit_on_wire_) send_line("QUIT");
            quit_on_wire_ = false;
            phase_ = Phase::Quitting;
            break;
        case Kind::Logon:
        case Kind::Capa:
        case Kind::Noop:
            break;
    }
    restart_idle_timer();
}

// current_ and the requests of its kind right behind it (deletions or read-aheads), in one write;
// answered in order.
void QtPop3Client::send_in_a_row() {
    // Bounds what one write holds; the rest follows once these are answered. A server may hold
    // back the answers to all the commands it has until it has worked through them: a few
    // messages at a time come sooner.
    const Kind kind = current_.kind;
    const size_t most_in_one_go = kind == Kind::ReadAhead ? 8 : 100;
    const std::string command = kind == Kind::Delete ? "DELE " : "RETR ";
    std::string wire = command + std::to_string(current_.n) + "\r\n";
    while (!queue_.empty() && queue_.front().kind == kind && on_wire_.size() + 1 < most_in_one_go) {
        on_wire_.push_back(queue_.front());
        wire += command + std::to_string(queue_.front().n) + "\r\n";
        queue_.pop_front();
    }
    phase_ = Phase::Busy;
    send_wire(std::move(wire));
    restart_idle_timer();
}

// The next request sent in the same go becomes the one answered next; false when none is left.
bool QtPop3Client::next_on_wire() {
    if (on_wire_.empty()) return false;
    current_ = on_wire_.front();
    on_wire_.pop_front();
    restart_idle_timer();
    return true;
}

// Posts the answer the per-message command would have brought, when the session's list holds
// the message; false leaves the request to the per-message command.
bool QtPop3Client::answer_from_list(const Request& r) {
    const int32_t n = r.n;
    if (r.kind == Kind::MsgId) {
        const auto it = listed_ids_.find(n);
        if (it == listed_ids_.end()) return false;
        const std::string id = it->second;
        post(r.id, "getmsgid", [id, n](Pop3Events& e) { e.OnGetMsgID(id, n); });
        return true;
    }
    const auto it = listed_sizes_.find(n);
    if (it == listed_sizes_.end()) return false;
    sizes_[n] = it->second;
    const int32_t s = clamp32(it->second);
    post(r.id, "getmsgsize", [s, n](Pop3Events& e) { e.OnGetMsgSize(s, n); });
    return true;
}

// The whole list has arrived: every line that gives a message number and a usable value goes
// into the session's list; then the request that asked for it is answered.
void QtPop3Client::finish_list() {
    listing_ = false;
    const bool ids = current_.kind == Kind::MsgId;
    ListState& state = ids ? id_list_state_ : size_list_state_;
    const bool overflow = reader_.overflowed();
    const std::string data = reader_.take_answer();
    if (overflow) {
        state = ListState::Unavailable;
    } else {
        state = ListState::Loaded;
        // Each value as the per-message answer would give it.
        if (ids)
            listed_ids_.merge(pop3_uidl_list(data));
        else
            listed_sizes_.merge(pop3_size_list(data));
    }
    phase_ = Phase::Ready;
    if (answer_from_list(current_)) {
        send_next();
    } else if (quit_on_wire_) {
        post_error(current_, kPop3NotConnected);  // QUIT is out: nothing more is asked
        send_next();
    } else {
        send_request(current_);  // not in the list: asked for alone
    }
}

void QtPop3Client::send_line(const std::string& line) {
    std::string wire;
    wire.reserve(line.size() + 2);
    wire += line;
    wire += "\r\n";
    send_wire(std::move(wire));
}

void QtPop3Client::send_wire(std::string wire) {
    if (socket_ == nullptr) return;
    socket_->write(wire.data(), static_cast<qint64>(wire.size()));
    // Out now, not at the next event delivery: a message read ahead comes while the caller works.
    socket_->flush();
    wire.assign(wire.size(), '\0');  // the line may hold the password
}

size_t QtPop3Client::reply_cap(const Request& r) const {
    // A read-ahead is bounded by the size its retrieve will have been told: the listed one.
    auto it = sizes_.find(r.n);
    if (it == sizes_.end() && r.kind == Kind::ReadAhead) it = listed_sizes_.find(r.n);
    if (it == sizes_.end() || it == listed_sizes_.end()) return kPop3MaxReply;
    const auto announced = static_cast<size_t>(std::max<int64_t>(it->second, 0));
    return std::min(kPop3MaxReply, std::max(kPop3MinReplyCap, announced * kPop3ReplyCapFactor));
}

void QtPop3Client::handle_reply_line(const std::string& line) {
    if (capa_unclear_) {
        capa_unclear_line(line);
        return;
    }
    const Pop3Status status = pop3_status(line);
    if (status == Pop3Status::Neither) {
        // The conversation is out of step; nothing later can be trusted.
        fail_session(kPop3BadReply);
        return;
    }
    const bool err = status == Pop3Status::Err;
    const Request r = current_;
    const int32_t n = r.n;
    if (listing_) {
        if (err) {
            // No list from this server: every id (or size) is asked for alone.
            listing_ = false;
            (r.kind == Kind::MsgId ? id_list_state_ : size_list_state_) = ListState::Unavailable;
            if (quit_on_wire_) {
                post_error(r, kPop3NotConnected);  // QUIT is out: nothing more is asked
                phase_ = Phase::Ready;
                send_next();
                return;
            }
            send_request(r);
            return;
        }
        reader_.start_answer(kPop3MaxListReply, true);
        return;  // the lines follow
    }
    if (r.kind == Kind::Capa) {
        capa_timer_.stop();  // the server answers
        if (!err && capa_late_) {
            // CAPA's own first line, or, from a server that let CAPA pass unanswered, the first
            // NOOP's answer: the next line tells. A second NOOP makes one come.
            capa_unclear_ = true;
            if (!quit_on_wire_ && on_wire_.size() == 1) {
                send_line("NOOP");
                on_wire_.push_back(Request{0, Kind::Noop, 0});
            }
            return;
        }
        if (!err) {
            reader_.start_answer(kPop3MaxListReply, true);
            return;  // the lines follow
        }
        finish_capa(false);  // no CAPA: one command at a time
        return;
    }
    if (r.kind == Kind::Noop) {
        if (next_on_wire()) return;
        phase_ = Phase::Ready;
        send_next();
        return;
    }
    if (err) {
        std::string text = pop3_reply_text(line);
        if (text.empty()) text = kPop3ErrReplyEmpty;
        if (r.kind == Kind::ReadAhead) {
            if (ReadAheadAnswer* a = ahead_of_request(r.id)) {
                a->arrived = true;
                a->failed = true;
                a->error = text;
            }
            if (next_on_wire()) return;
            phase_ = Phase::Ready;
            send_next();
            return;
        }
        post_error(r, text);
        if (r.kind == Kind::Close) {
            post(r.id, "close", [](Pop3Events& e) { e.onclosed(); });
            phase_ = Phase::Ended;
            end_socket();
            return;
        }
        if (next_on_wire()) return;
        phase_ = Phase::Ready;
        send_next();
        return;
    }

    switch (r.kind) {
        case Kind::Count: {
            if (const std::optional<int64_t> count = pop3_stat_count(line)) {
                const int32_t c = clamp32(*count);
                post(r.id, "gettotalofmails", [c](Pop3Events& e) { e.ongettotalofmails(c); });
            } else {
                post_error(r, kPop3BadReply);
            }
            break;
        }
        case Kind::MsgId: {
            const std::string id = pop3_uidl_line(line, 3).id;
            post(r.id, "getmsgid", [id, n](Pop3Events& e) { e.OnGetMsgID(id, n); });
            break;
        }
        case Kind::MsgSize: {
            if (const std::optional<int64_t> size = pop3_list_line(line, 3).size) {
                sizes_[n] = *size;
                const int32_t s = clamp32(*size);
                post(r.id, "getmsgsize", [s, n](Pop3Events& e) { e.OnGetMsgSize(s, n); });
            } else {
                post_error(r, kPop3BadReply);
            }
            break;
        }
        case Kind::Retrieve:
        case Kind::Header:
        case Kind::ReadAhead:
            reader_.start_answer(reply_cap(r), false);
            return;  // the lines follow
        case Kind::Delete:
            // A deleted message is asked about on the server again, which refuses it as before.
            listed_ids_.erase(n);
            listed_sizes_.erase(n);
            post(r.id, "delete", [n](Pop3Events& e) { e.Ondeleted(n); });
            if (next_on_wire()) return;
            break;
        case Kind::Close:
            post(r.id, "close", [](Pop3Events& e) { e.onclosed(); });
            phase_ = Phase::Ended;
            end_socket(true);
            return;
        case Kind::Logon:
        case Kind::Capa:
        case Kind::Noop:
            break;
    }
    phase_ = Phase::Ready;
    send_next();
}

void QtPop3Client::finish_capa(bool pipelining_named) {
    capa_timer_.stop();
    // Once CAPA was given up, its answer decides nothing: the session goes on one at a time.
    if (!capa_late_) pipelining_ = pipelining_named ? Pipelining::Yes : Pipelining::No;
    capa_late_ = false;
    capa_unclear_ = false;
    if (next_on_wire()) return;  // the NOOPs sent behind a late CAPA
    phase_ = Phase::Ready;
    send_next();
}

// CAPA went unanswered for its wait: the session goes on one command at a time.
void QtPop3Client::capa_overdue() {
    if (phase_ != Phase::Busy || current_.kind != Kind::Capa || capa_late_ || reader_.in_answer()) return;
    if (options_.log) options_.log("The server did not answer CAPA in time - going on one command at a time");
    give_up_capa();
}

// CAPA, on the wire and not answered yet, decides nothing from now on. What follows it on the
// wire must never be taken for its answer, so a NOOP goes first: a server that answers CAPA late
// answers it after CAPA's list, and one that let CAPA pass answers it alone.
void QtPop3Client::give_up_capa() {
    capa_timer_.stop();
    capa_late_ = true;
    pipelining_ = Pipelining::No;
    if (quit_on_wire_) return;  // nothing goes out after QUIT
    send_line("NOOP");
    on_wire_.push_back(Request{0, Kind::Noop, 0});
}

// The line after a late CAPA's "+OK": a status line means the "+OK" was the first NOOP's and CAPA
// never gets an answer; anything else is the first line of CAPA's list.
void QtPop3Client::capa_unclear_line(const std::string& line) {
    capa_unclear_ = false;
    if (pop3_status(line) == Pop3Status::Neither) {
        if (line == ".") {
            finish_capa(false);  // an empty list
        } else {
            reader_.start_answer(kPop3MaxListReply, true);  // its lines follow; what they say is not used
        }
        return;
    }
    capa_late_ = false;
    if (!on_wire_.empty() && on_wire_.front().kind == Kind::Noop) on_wire_.pop_front();  // answered by "+OK"
    // This line answers what went out next: the second NOOP, or QUIT.
    if (next_on_wire()) {
        handle_reply_line(line);
        return;
    }
    if (quit_on_wire_) {
        phase_ = Phase::Ready;
        send_next();  // the close, whose QUIT is out already
        if (phase_ == Phase::Quitting) {
            handle_reply_line(line);
            return;
        }
    }
    fail_session(kPop3BadReply);  // an answer nothing was asked for
}

void QtPop3Client::finish_data() {
    if (listing_) {
        finish_list();
        return;
    }
    if (current_.kind == Kind::Capa) {
        const bool overflow = reader_.overflowed();
        const std::string data = reader_.take_answer();
        finish_capa(!overflow && pop3_capa_pipelining(data));
        return;
    }
    const Request r = current_;
    auto data = std::make_shared<std::string>(reader_.take_answer());
    const int32_t n = r.n;
    if (r.kind == Kind::ReadAhead) {
        if (ReadAheadAnswer* a = ahead_of_request(r.id)) {
            a->arrived = true;
            a->data = std::move(data);
        }
    } else if (r.kind == Kind::Retrieve) {
        post(r.id, "retrieve", [data, n](Pop3Events& e) { e.OnRetrieved(*data, n); });
    } else {
        post(r.id, "getmsgheader", [data, n](Pop3Events& e) { e.ongetmsgheader(*data, n); });
    }
    if (next_on_wire()) return;
    phase_ = Phase::Ready;
    send_next();
}

// ---- input -------------------------------------------------------------------------------

void QtPop3Client::on_ready_read() {
    if (socket_ == nullptr) return;
    // Read straight into the reader's input: no copy in between.
    bool any = false;
    for (qint64 available = socket_->bytesAvailable(); available > 0; available = socket_->bytesAvailable()) {
        char* space = reader_.append_space(static_cast<size_t>(available));
        const qint64 got = socket_->read(space, available);
        reader_.drop_unfilled(static_cast<size_t>(available - std::clamp<qint64>(got, 0, available)));
        if (got <= 0) break;
        bytes_in_ += static_cast<uint64_t>(got);
        any = true;
    }
    if (!any) return;
    restart_idle_timer();
    process_input();
}

// True when a line was taken; a line or answer past its bound ends the session.
bool QtPop3Client::took(Pop3Reader::Result result) {
    switch (result) {
        case Pop3Reader::Result::Line:
            return true;
        case Pop3Reader::Result::Wait:
            return false;
        case Pop3Reader::Result::LineTooLong:
            fail_session(kPop3LineTooLong);
            return false;
        case Pop3Reader::Result::ReplyTooLarge:
            fail_session(kPop3ReplyTooLarge);
            return false;
    }
    return false;
}

void QtPop3Client::process_input() {
    const uint64_t session = session_;
    const auto alive = [&] { return session == session_ && socket_ != nullptr; };
    while (alive()) {
        if (reader_.in_answer()) {
            bool finished = false;
            if (!took(reader_.take_answer_line(finished))) break;
            if (finished) finish_data();
            continue;
        }
        const bool logging_on = phase_ == Phase::Greeting || phase_ == Phase::Stls || phase_ == Phase::User ||
                                phase_ == Phase::Pass || phase_ == Phase::Apop;
        const bool answering = phase_ == Phase::Busy || phase_ == Phase::Quitting;
        if (!logging_on && !answering) {
            // Bytes nobody asked for (or the TLS handshake is still running): keep them bounded.
            if (phase_ == Phase::Ready && reader_.has_unread()) {
                fail_session(kPop3BadReply);
            }
            break;
        }
        std::string line;
        if (!took(reader_.take_line(line))) break;
        if (logging_on) {
            handle_logon_line(line);
        } else {
            handle_reply_line(line);
        }
    }
    if (!alive()) return;
    reader_.compact();
}

// ---- faults ------------------------------------------------------------------------------

void QtPop3Client::log_tls_detail(const QString& library_text) const {
    if (options_.log) {
        options_.log("TLS failure with " + host_ + " port " + std::to_string(port_) + ": " +
                     library_text.toStdString());
    }
}

void QtPop3Client::on_socket_error() {
    if (socket_ == nullptr) return;
    const QAbstractSocket::SocketError error = socket_->error();
    if (error == QAbstractSocket::RemoteHostClosedError) {
        on_disconnected();
        return;
    }
    std::string text;
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            text = kPop3ConnectionRefused;
            break;
        case QAbstractSocket::HostNotFoundError:
            text = kPop3HostNotFound;
            break;
        case QAbstractSocket::SocketTimeoutError:
            text = kPop3TimedOut;
            break;
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            if (tls_errors_.isEmpty()) log_tls_detail(socket_->errorString());
            text = kPop3TlsErrorPrefix + tls_failure_text(tls_errors_, socket_->errorString(), host_, port_);
            break;
        default:
            text = kPop3NetworkError;
            break;
    }
    fail_session(text);
}

void QtPop3Client::on_disconnected() {
    if (socket_ == nullptr) return;
    // What arrived just before the close still counts.
    if (socket_->bytesAvailable() > 0) on_ready_read();
    if (socket_ == nullptr || phase_ == Phase::Ended || phase_ == Phase::Lost) return;
    if (phase_ == Phase::Handshake && !tls_errors_.isEmpty()) {
        fail_session(kPop3TlsErrorPrefix + tls_failure_text(tls_errors_, QString(), host_, port_));
        return;
    }
    fail_session(kPop3ConnectionClosed);
}

void QtPop3Client::fail_session(const std::string& reason) {
    switch (phase_) {
        case Phase::Connecting:
        case Phase::Greeting:
        case Phase::Stls:
        case Phase::Handshake:
        case Phase::User:
        case Phase::Pass:
        case Phase::Apop:
            logon_failed(reason);
            return;
        case Phase::Busy:
            reader_.discard_answer();
            if (!is_own(current_)) post_error(current_, reason);
            // Deletions sent in the same go: whether the server made them, the end of the session tells.
            for (const Request& r : on_wire_)
                if (!is_own(r)) post_error(r, reason);
            on_wire_.clear();
            break;
        case Phase::Quitting:
            post_error(current_, reason);
            post(current_.id, "close", [](Pop3Events& e) { e.onclosed(); });
            break;
        case Phase::Ready:
            break;
        case Phase::Idle:
        case Phase::Ended:
        case Phase::Lost:
            return;
    }
    phase_ = Phase::Lost;
    lost_reason_ = reason;
    end_socket();
    fail_pending(reason);
}

void QtPop3Client::fail_pending(const std::string& reason) {
    const bool lost = phase_ == Phase::Lost;
    std::deque<Request> pending;
    pending.swap(queue_);
    for (const Request& r : pending) {
        if (r.kind == Kind::Close) {
            if (lost) post_error(r, reason);
            post(r.id, "close", [](Pop3Events& e) { e.onclosed(); });
        } else if (!is_own(r)) {
            post_error(r, reason);
        }
    }
}

void QtPop3Client::end_socket(bool graceful) {
    idle_timer_.stop();
    capa_timer_.stop();
    capa_late_ = false;
    capa_unclear_ = false;
    listing_ = false;
    on_wire_.clear();
    aheads_.clear();
    reader_.reset();
    if (socket_ == nullptr) return;
    QSslSocket* s = socket_;
    socket_ = nullptr;
    QObject::disconnect(s, nullptr, this, nullptr);
    if (graceful) {
        s->disconnectFromHost();
    } else {
        s->abort();
    }
    // Not deleteLater: the program's waits deliver events with processEvents, which never carries
    // out a deferred delete, so every ended session would leave its socket behind. A zero timer
    // runs at the next event delivery, once the socket's own signal (if any) has returned.
    QTimer::singleShot(0, this, [s = QPointer<QSslSocket>(s)] { delete s.data(); });
}

void QtPop3Client::restart_idle_timer() {
    if (timeout_s_ > 0) idle_timer_.start(timeout_s_ * 1000);
}

}  // namespace qf
