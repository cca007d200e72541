#include "mailcheck/pop3_requests.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "platform/message_parser.h"
#include "platform/resolver.h"

namespace qf {

namespace {

Pop3Client& popmain(Main& m) {
    if (!m.components.popmain) throw std::logic_error("the main window has no POP3 client");
    return *m.components.popmain;
}

MessageParser& popmsg(Main& m) {
    if (!m.components.popmsg) m.components.popmsg = std::make_shared<MessageParser>();
    return *m.components.popmsg;
}

// After a wait that ran out: the time-out line, and the request is given up so that a late
// answer cannot land in a later request's data.
void after_wait(Main& m, bool timed_out, const std::string& status, Pop3Client::RequestId id,
                const char* timeout_line) {
    if (!timed_out) return;
    write_log(m, timeout_line);
    if (status == kStatusWaiting) popmain(m).abandon(id);
}

// FNV-1a, 64 bits, as 16 hex digits: the same text gives the same digits on every machine and run.
std::string hex_hash(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

bool closing_program(const Main& m) { return !m.schedule.exit_after_check.empty(); }

// Counts a turn of a wait. A request waits behind the client's own requests - a message the check
// reads ahead, or the client's question whether the server takes commands in a row - until they
// are answered: such turns count against a download's limit (a retrieve's), not against the limit
// of the request that waits, so a slow download or a server slow to answer that question never
// makes a quick request look unanswered. True when the turn counted against the request.
bool request_turn(const Main& m, Pop3Client::RequestId id, int32_t& behind_turns) {
    if (behind_turns < kRetrieveTurns && m.components.popmain &&
        m.components.popmain->waits_behind_own_requests(id)) {
        ++behind_turns;
        return false;
    }
    return true;
}

enum class WaitEnd { answered, timed_out, stalled, closing };

// How one wait runs: its turn limit; for a request of a session, the turns behind the client's own
// requests ahead of it and the server's silence count as above; once the program is closing, only
// `closing_grace` more turns.
struct WaitRules {
    int32_t limit = 0;
    Pop3Client::RequestId id = 0;
    bool in_session = false;
    int32_t closing_grace = kClosingGraceTurns;
};

// How long a server may send nothing at all while a request waits: the request's own limit, or a
// download's once the request waited behind the client's own requests (it may be a download the
// server is silent in). Never less than the request itself may take.
int32_t silence_limit(const WaitRules& rules, bool behind_own) {
    return behind_own ? std::max(rules.limit, kRetrieveTurns) : rules.limit;
}

WaitEnd wait_turns(Main& m, const std::string& status, const WaitRules& rules,
                   int32_t* silent_for = nullptr) {
    int32_t counter = 0;
    int32_t turns = 0;  // all of them, for the grace once the program is closing
    int32_t behind_turns = 0;
    int32_t silent_turns = 0;
    bool behind_own = false;
    const Pop3Client* client = m.components.popmain.get();
    const bool tells_silence = rules.in_session && client != nullptr && client->bytes_received().has_value();
    uint64_t received = tells_silence ? client->bytes_received().value_or(0) : 0;
    const std::function<bool()> answered = [&status] { return status != kStatusWaiting; };
    int32_t closing_limit = -1;
    while (status == kStatusWaiting && counter <= rules.limit) {
        if (closing_program(m) && closing_limit < 0) closing_limit = turns + rules.closing_grace;
        if (closing_limit >= 0 && turns > closing_limit) return WaitEnd::closing;
        if (tells_silence) {
            // Silence is counted from what the server sent, whatever request it was for.
            const uint64_t now = client->bytes_received().value_or(0);
            if (now != received) {
                received = now;
                silent_turns = 0;
            } else if (++silent_turns > silence_limit(rules, behind_own)) {
                if (silent_for != nullptr) *silent_for = silent_turns - 1;
                return WaitEnd::stalled;
            }
        }
        ++turns;
        if (!rules.in_session || request_turn(m, rules.id, behind_turns)) {
            ++counter;
        } else {
            behind_own = true;
        }
        m.services.events.wait_turn(m.services.clock, kTurnMs, answered);
    }
    return counter > rules.limit ? WaitEnd::timed_out : WaitEnd::answered;
}

struct SessionWait {
    WaitEnd end = WaitEnd::answered;
    int32_t silent_turns = 0;  // how long the server had sent nothing, when it stalled
};

SessionWait wait_in_session(Main& m, const std::string& status, int32_t limit, Pop3Client::RequestId id) {
    SessionWait wait;
    wait.end = wait_turns(m, status, WaitRules{limit, id, true, kClosingGraceTurns}, &wait.silent_turns);
    return wait;
}

// After such a wait: the time-out line (also when the answer came in the last turn). A request
// left unanswered is given up, and the session counts as lost: the server may still be in the
// middle of it, so nothing it would have told can be trusted, and a message it was about is looked
// at again next time. False when the request given up had not even gone out (it waited behind a
// message read ahead): the server never does what it asks.
bool after_wait_in_session(Main& m, const SessionWait& wait, const std::string& status,
                           Pop3Client::RequestId id, const char* timeout_line) {
    const WaitEnd end = wait.end;
    if (end == WaitEnd::stalled)
        write_log(m, "Failure: the server sent nothing for " +
                         std::to_string(wait.silent_turns * kTurnMs / 1000) + " seconds");
    if (end == WaitEnd::timed_out || end == WaitEnd::stalled) write_log(m, timeout_line);
    if (end == WaitEnd::closing) write_log(m, "Stopped waiting for the server - Quillfen is closing");
    if (status != kStatusWaiting) return true;
    m.pop3.session_stalled = true;
    return popmain(m).abandon(id);
}

// The port text as a whole number; 0 (refused by the client as an invalid port) when it is not
// one or is out of range.
int32_t port_number(const std::string& text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    if (b == e || e - b > 5) return 0;
    int32_t v = 0;
    for (size_t i = b; i < e; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

class MainPop3Events final : public Pop3Events {
  public:
    explicit MainPop3Events(Main& m) : m_(m) {}

    void onconnected() override {
        write_log(m_, "popmain_onconnected event");
        m_.pop3.connect_status = kStatusConnected;
        loss_logged_ = false;
    }
    void ongettotalofmails(int32_t lCount) override {
        write_log(m_, "popmain_ongettotalofmails event");
        m_.pop3.msgcount_status = kStatusSuccess;
        m_.message.message_count = lCount;
    }
    void OnGetMsgID(const std::string& sMsgID, int32_t) override {
        write_log(m_, "popmain_ongetmsgid event");
        m_.pop3.msgid_status = kStatusSuccess;
        if (sMsgID.empty()) {
            // No id at all: the request layer makes one from the message itself.
            m_.pop3.msgid_missing = true;
            return;
        }
        m_.message.message_id = safe_server_id(sMsgID);
        if (m_.message.message_id != sMsgID) {
            write_log(m_, "Unusable message id from server - using " + m_.message.message_id);
        }
    }
    void OnGetMsgSize(int32_t lSize, int32_t) override {
        write_log(m_, "popmain_ongetmsgsize event");
        m_.pop3.msgsize_status = kStatusSuccess;
        m_.message.message_size = lSize;
    }
    void OnRetrieved(const std::string& sData, int32_t) override {
        write_log(m_, "popmain_OnRetrieved event");
        write_log(m_, "about to do POPMSG.RawContent = sData");
        popmsg(m_).RawContent(sData);
        write_log(m_, "sdata assigned to popmsg.rawcontent");
        m_.pop3.retrieve_status = kStatusSuccess;
    }
    void ongetmsgheader(const std::string& sData, int32_t) override {
        write_log(m_, "popmain_ongetmsgheader event");
        popmsg(m_).RawContent(sData);
        m_.pop3.header_status = kStatusSuccess;
    }
    void Ondeleted(int32_t) override {
        write_log(m_, "popmain_Ondeleted event");
        m_.pop3.delete_status = kStatusSuccess;
        m_.pop3.delete_answers.push_back(kStatusSuccess);
    }
    void onclosed() override {
        write_log(m_, "popmain_onclosed event");
        m_.pop3.close_status = kStatusSuccess;
    }
    void onerror(int32_t lError, const std::string& ErrDescription) override {
        write_log(m_, "popmain_onerror triggered");
        std::string* status = nullptr;
        switch (lError) {
            case kPop3ErrConnect:
                status = &m_.pop3.connect_status;
                break;
            case kPop3ErrDelete:
                status = &m_.pop3.delete_status;
                break;
            case kPop3ErrMsgId:
                status = &m_.pop3.msgid_status;
                break;
            case kPop3ErrMsgSize:
                status = &m_.pop3.msgsize_status;
                break;
            case kPop3ErrMsgCount:
                status = &m_.pop3.msgcount_status;
                break;
            case kPop3ErrRetrieve:
                status = &m_.pop3.retrieve_status;
                break;
            case kPop3ErrHeader:
                status = &m_.pop3.header_status;
                break;
            default:
                break;
        }
        if (status != nullptr) *status = kStatusFailed;
        if (lError == kPop3ErrDelete) m_.pop3.delete_answers.push_back(kStatusFailed);
        if (lError == kPop3ErrClose) m_.pop3.close_refused = true;
        // A lost session fails every request it still had with the same words: said once.
        const bool loss = lError != kPop3ErrConnect && m_.components.popmain &&
                          m_.components.popmain->lost_reason() == ErrDescription && !ErrDescription.empty();
        if (!loss || !loss_logged_) write_log(m_, "Failure: " + ErrDescription);
        if (loss) loss_logged_ = true;
        m_.pop3.pop_error_text = ErrDescription;
    }
    void on_late_answer_dropped(const std::string& request) override {
        write_log(m_, "Late answer to popmain." + request + " discarded");
    }

  private:
    Main& m_;
    bool loss_logged_ = false;  // the loss of the current session was logged
};

}  // namespace

std::shared_ptr<Pop3Events> make_popmain_events(Main& m) { return std::make_shared<MainPop3Events>(m); }

void attach_popmain(Main& m, std::shared_ptr<Pop3Client> client) {
    client->set_listener(make_popmain_events(m));
    m.components.popmain = std::move(client);
}

std::shared_ptr<QtPop3Client> create_pop3_client(Main& m) {
    QtPop3Client::Options options;
    options.lookup_host = [&m](const std::string& host) {
        if (m.resolver != nullptr) return resolve_host_ip(*m.resolver, host);
        return resolve_host_ip(Resolver{}, host);
    };
    options.log = [&m](const std::string& line) { write_log(m, line); };
    return std::make_shared<QtPop3Client>(std::move(options));
}

std::shared_ptr<Pop3Client> create_popmain(Main& m) {
    auto client = create_pop3_client(m);
    attach_popmain(m, client);
    return client;
}

bool wait_for_status(Main& m, const std::string& status, int32_t limit) {
    int32_t counter = 0;
    const std::function<bool()> answered = [&status] { return status != kStatusWaiting; };
    while (status == kStatusWaiting && counter <= limit) {
        ++counter;
        m.services.events.wait_turn(m.services.clock, kTurnMs, answered);
    }
    return counter > limit;
}

void get_message_count(Main& m) {
    m.message.message_count = 0;
    m.pop3.msgcount_status = kStatusWaiting;
    const auto id = popmain(m).gettotalofmails();
    const SessionWait wait = wait_in_session(m, m.pop3.msgcount_status, kCountTurns, id);
    after_wait_in_session(m, wait, m.pop3.msgcount_status, id, "Failure: getting message count timed out");
}

void get_message_id(Main& m, int32_t n) {
    m.message.message_id.clear();
    m.pop3.msgid_missing = false;
    m.pop3.msgid_status = kStatusWaiting;
    write_log(m, "about to issue popmain.getmsgid");
    const auto id = popmain(m).getmsgid(n);
    write_log(m, "popmain.getmsgid issued");
    const SessionWait wait = wait_in_session(m, m.pop3.msgid_status, kMsgIdTurns, id);
    after_wait_in_session(m, wait, m.pop3.msgid_status, id, "Failure: getting message id timed out");
    if (m.pop3.msgid_status == kStatusSuccess && m.pop3.msgid_missing) {
        // The message's header is the same at every check, and differs from message to message.
        popmsg(m).RawContent("");
        get_message_header(m, n);
        const std::string header = popmsg(m).RawContent();
        popmsg(m).RawContent("");
        if (m.pop3.header_status == kStatusSuccess && !header.empty()) {
            m.message.message_id = id_from_header(header);
            write_log(m, "The server gave message " + std::to_string(n) + " no id - using " +
                             m.message.message_id + ", made from its header");
        } else {
            write_log(m,
                      "The server gave message " + std::to_string(n) + " no id, and its header did not come");
        }
    }
    write_log(m, "leaving get_message_id");
}

void get_message_size(Main& m, int32_t n) {
    m.message.message_size = 0;
    m.pop3.msgsize_status = kStatusWaiting;
    const auto id = popmain(m).getmsgsize(n);
    const SessionWait wait = wait_in_session(m, m.pop3.msgsize_status, kMsgSizeTurns, id);
    after_wait_in_session(m, wait, m.pop3.msgsize_status, id, "Failure: getting message size timed out");
}

void raw_content(Main& m, int32_t n) {
    write_log(m, "entered raw_content sub");
    m.pop3.retrieve_status = kStatusWaiting;
    write_log(m, "issuing popmain.retrieve");
    const auto id = popmain(m).retrieve(n);
    write_log(m, "waiting for popmain.retrieve");
    const SessionWait wait = wait_in_session(m, m.pop3.retrieve_status, kRetrieveTurns, id);
    write_log(m, "done waiting for popmain.retrieve");
    after_wait_in_session(m, wait, m.pop3.retrieve_status, id, "Failure: getting message content timed out");
}

void get_message_header(Main& m, int32_t n) {
    m.pop3.header_status = kStatusWaiting;
    const auto id = popmain(m).getmsgheader(n);
    const SessionWait wait = wait_in_session(m, m.pop3.header_status, kHeaderTurns, id);
    after_wait_in_session(m, wait, m.pop3.header_status, id, "Failure: getting message header timed out");
}

std::string connection_error_text(const std::string& pop_server, const std::string& mail_profile,
                                  bool timed_out, const std::string& pop_error_text) {
    std::string text = "Could not connect to the POP3 (Incoming Mail) Server " + pop_server + " for your " +
                       mail_profile + " account.\r\r";
    text += timed_out ? std::string("Error: Timed Out") : "Error: " + pop_error_text;
    text +=
        "\r\rThis error may indicate a problem with your POP3 settings, or may be due to a temporary server "
        "outage.";
    return text;
}

void open_pop_connection(Main& m, ConnectionErrorPrompt& prompt) {
    Pop3Client& client = popmain(m);
    const CurrentAccount& a = m.account;

    write_log(m, "assigning server port");
    client.set_server_port(port_number(a.pop_port));
    if (a.pop_ssl == "yes") {
        write_log(m, "doing SSL init");
        client.ssl_init();
        client.set_ssl_mode(0);
    }
    Pop3Client::RequestId id = 0;
    if (a.pop_secure == "yes") {
        write_log(m, "attempting secure connection");
        id = client.secure_connect(a.pop_server, a.pop_account, a.pop_password);
    } else {
        write_log(m, "attempting normal POP connection");
        id = client.connect(a.pop_server, a.pop_account, a.pop_password);
    }
    write_log(m, "setting popmain timeout");
    client.set_timeout(kPop3TimeoutSeconds);
    m.pop3.connect_status = kStatusWaiting;
    m.pop3.session_stalled = false;
    write_log(m, "waiting for connection");
    const WaitEnd end =
        wait_turns(m, m.pop3.connect_status, WaitRules{kLogonTurns, id, false, kClosingGraceTurns});
    if (end == WaitEnd::closing) {
        write_log(m, "Stopped waiting for the server - Quillfen is closing");
        if (m.pop3.connect_status == kStatusWaiting) client.abandon(id);
    } else {
        after_wait(m, end == WaitEnd::timed_out, m.pop3.connect_status, id,
                   "Failure: connecting to server timed out");
    }

    if (m.pop3.connect_status != kStatusConnected &&
        (m.schedule.manual_check || !m.pop3.connect_error_shown) && !closing_program(m)) {
        prompt.show_connection_error(connection_error_text(
            a.pop_server, a.mail_profile, m.pop3.connect_status == kStatusWaiting, m.pop3.pop_error_text));
        prompt.show_main_window();
    }
    m.pop3.connect_error_shown = true;
}

void probe_pop_server(Main& m, DetectingCaption& detecting) {
    detecting.set_caption(detecting.caption() == "Detecting Account" ? "Detecting Account..."
                                                                     : "Detecting Account");
    if (!m.account.detected_pop_server.empty()) return;

    Pop3Client& client = popmain(m);
    // An error text left by an earlier probe or check must not make this host look like a
    // POP3 server.
    m.pop3.pop_error_text.clear();
    const auto id = client.connect(m.account.pop_server, kProbeUser, kProbePassword);
    client.set_timeout(kPop3TimeoutSeconds);
    m.pop3.connect_status = kStatusWaiting;
    const bool timed_out = wait_for_status(m, m.pop3.connect_status, kProbeTurns);
    after_wait(m, timed_out, m.pop3.connect_status, id, "Failure: connecting to server timed out");

    static const char* const words[] = {"Password", "password", "user",    "User",
                                        "Login",    "login",    "Account", "account"};
    for (const char* w : words) {
        if (m.pop3.pop_error_text.find(w) != std::string::npos) {
            m.account.detected_pop_server = m.account.pop_server;
            break;
        }
    }
    client.close();
    for (int32_t i = 0; i < kProbeCloseTurns; ++i) {
        m.services.clock.sleep_ms(kTurnMs);
        m.services.events.deliver_pending();
    }
}

void delete_on_server(Main& m, int32_t n) { delete_on_server(m, std::vector<int32_t>{n}); }

std::vector<std::string> delete_on_server(Main& m, const std::vector<int32_t>& numbers) {
    std::vector<std::string> statuses;
    if (numbers.empty()) return statuses;
    // Answers come in the order asked: the i-th one to come is the i-th deletion's.
    m.pop3.delete_answers.clear();
    std::vector<Pop3Client::RequestId> ids;
    for (const int32_t n : numbers) {
        ids.push_back(popmain(m).delete_message(n));
        write_log(m, "popmain.delete issued");
    }
    bool given_up = false;
    for (size_t i = 0; i < numbers.size(); ++i) {
        std::string status;
        if (given_up) {
            // Behind one left unanswered: it may have gone out, or never will.
            status = popmain(m).abandon(ids[i]) ? kStatusWaiting : kStatusFailed;
        } else {
            if (m.pop3.delete_answers.size() <= i) {
                m.pop3.delete_status = kStatusWaiting;
                const SessionWait wait = wait_in_session(m, m.pop3.delete_status, kDeleteTurns, ids[i]);
                write_log(m, "Done waiting for popmain.delete");
                if (m.pop3.delete_answers.size() <= i &&
                    !after_wait_in_session(m, wait, m.pop3.delete_status, ids[i],
                                           "Failure: message delete timed out"))
                    m.pop3.delete_status = kStatusFailed;  // never asked for: not made, whatever the session's end says
            } else {
                write_log(m, "Done waiting for popmain.delete");
            }
            if (m.pop3.delete_answers.size() > i) {
                status = m.pop3.delete_answers[i];
            } else {
                status = m.pop3.delete_status;
                given_up = true;
            }
        }
        if (status == kStatusSuccess) {
            write_log(m, "Delete success");
        } else if (status == kStatusFailed) {
            write_log(m, "Delete failure");
        }
        statuses.push_back(status);
    }
    m.pop3.delete_status = statuses.back();
    return statuses;
}

bool close_pop_connection(Main& m) {
    write_log(m, "about to issue popmain.close");
    m.pop3.close_refused = false;
    m.pop3.close_status = kStatusWaiting;
    const auto id = popmain(m).close();
    write_log(m, "popmain.close issued");
    // Its own turns only: QUIT is out at once, behind whatever is on the wire, and a server that
    // finishes that answers it. While the program closes it gets a short grace of its own: it is
    // what makes the deletions final, and one left unconfirmed is made again by the next check.
    const WaitEnd end =
        wait_turns(m, m.pop3.close_status, WaitRules{kCloseTurns, id, false, kClosingQuitTurns});
    write_log(m, "Done waiting for popmain.close");
    if (end == WaitEnd::closing) {
        write_log(m, "Stopped waiting for the server - Quillfen is closing");
        if (m.pop3.close_status == kStatusWaiting) popmain(m).abandon(id);
    } else {
        after_wait(m, end == WaitEnd::timed_out, m.pop3.close_status, id,
                   "Failure: connection close timed out");
    }
    return m.pop3.close_status == kStatusSuccess && !m.pop3.close_refused;
}

bool pop_session_lost(const Main& m) {
    return m.pop3.session_stalled || (m.components.popmain && !m.components.popmain->logged_on());
}

std::string id_from_header(std::string_view header) { return "x" + hex_hash(header); }

std::string safe_server_id(const std::string& uidl) {
    bool ok = !uidl.empty() && uidl.size() <= 70;
    for (const char c : uidl) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7e) ok = false;
    }
    if (ok) return uidl;
    return "x" + hex_hash(uidl);
}

}  // namespace qf
