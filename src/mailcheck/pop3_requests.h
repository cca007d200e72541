// The POP3 request layer of the main window: each request becomes a call that returns once the
// answer is in or its turn limit ran out. A wrapper sets its status to "waiting", issues the
// request, then waits in turns of 10 ms with event delivery, while the event handlers below write
// "success" ("connected" for the log-on) or "failed" and store the answer's data in `Main`.
//
// A request that runs out of turns is abandoned: its answer, should it still come, is dropped,
// so it can never fill the next message's id or size. A request of a session gets its whole limit:
// turns it spends waiting behind the client's own requests (messages read ahead, CAPA) count
// against a download's limit instead, and it is given up early only once the server has sent
// nothing at all for the longer of its own limit and a download's, so a stalled download does not
// hold the check for both limits one after the other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/pop3_client.h"

namespace qf {

struct Main;

inline constexpr const char* kStatusWaiting = "waiting";
inline constexpr const char* kStatusSuccess = "success";
inline constexpr const char* kStatusConnected = "connected";
inline constexpr const char* kStatusFailed = "failed";

// Turn limits; a wait lasts at most limit + 1 turns of 10 ms.
inline constexpr int32_t kCountTurns = 1200;
inline constexpr int32_t kMsgIdTurns = 1200;
inline constexpr int32_t kMsgSizeTurns = 1200;
inline constexpr int32_t kHeaderTurns = 1200;
inline constexpr int32_t kRetrieveTurns = 2000;
inline constexpr int32_t kLogonTurns = 1900;
inline constexpr int32_t kProbeTurns = 550;
inline constexpr int32_t kDeleteTurns = 500;
inline constexpr int32_t kCloseTurns = 500;
inline constexpr int32_t kProbeCloseTurns = 76;
inline constexpr int kTurnMs = 10;
// Once the program is closing, a request of the check gets at most this many more turns, and the
// session's end (QUIT) at most kClosingQuitTurns.
inline constexpr int32_t kClosingGraceTurns = 100;
inline constexpr int32_t kClosingQuitTurns = 200;
inline constexpr int32_t kPop3TimeoutSeconds = 45;

// The probe's dummy log-on; never the user's own data.
inline constexpr const char* kProbeUser = "quillfen_probe";
inline constexpr const char* kProbePassword = "wobble_gizmar";

// The message box of a failed log-on, and the main window shown after it.
class ConnectionErrorPrompt {
  public:
    virtual ~ConnectionErrorPrompt() = default;
    // A box with only an OK button and the program's title; returns when it was closed.
    virtual void show_connection_error(const std::string& text) = 0;
    virtual void show_main_window() = 0;
};

// The caption of the account detection's window, which the probe alternates.
class DetectingCaption {
  public:
    virtual ~DetectingCaption() = default;
    virtual std::string caption() const = 0;
    virtual void set_caption(const std::string& text) = 0;
};

// The handlers of the main window's client (they write `Main`'s statuses and data).
std::shared_ptr<Pop3Events> make_popmain_events(Main& m);

// Makes `client` the main window's client, answering into `m`.
void attach_popmain(Main& m, std::shared_ptr<Pop3Client> client);

// A client of the program's own on sockets, for a caller that owns its session (the account
// dialog's test). Host names are looked up through `m.resolver` when one is set at log-on time,
// else through the system's resolver.
std::shared_ptr<QtPop3Client> create_pop3_client(Main& m);

// The program's own client on sockets, attached as above. Host names are looked up through
// `m.resolver` when one is set at log-on time, else through the system's resolver.
std::shared_ptr<Pop3Client> create_popmain(Main& m);

// The wait protocol: turns of 10 ms sleep and event delivery until `status` is no longer
// "waiting" or the counter passed `limit` (a pump that wakes on events ends the turn in which the
// answer arrived at once). True when the counter passed the limit (also when
// the answer came in the last turn).
bool wait_for_status(Main& m, const std::string& status, int32_t limit);

void get_message_count(Main& m);
void get_message_id(Main& m, int32_t n);
void get_message_size(Main& m, int32_t n);
void raw_content(Main& m, int32_t n);
void get_message_header(Main& m, int32_t n);

// Log-on with the current account's data; shows the connection-error box on a manual check or
// on the first log-on of the run. The caller tells success by `connect_status` = "connected".
void open_pop_connection(Main& m, ConnectionErrorPrompt& prompt);

// Tries `m.account.pop_server` as the POP3 server of a guessed account; sets
// `detected_pop_server` when it answers a dummy log-on with a complaint about the log-on data.
void probe_pop_server(Main& m, DetectingCaption& detecting);

// The check cycle's delete and close of one message or the session, with their log lines.
// `delete_on_server` leaves "success", "failed" or "waiting" (timed out) in `delete_status`.
//
// A request of the session that goes unanswered for its turns (or while the program is closing)
// is given up, and the session counts as lost from then on (see pop_session_lost).
void delete_on_server(Main& m, int32_t n);
// Deletes the messages `numbers` as delete_on_server each, but asks for all of them before waiting
// for the first answer (the client sends them in one go where the server takes that), then waits
// for each answer in turn. Gives each one's status as delete_on_server leaves it; once one goes
// unanswered, those after it are given up as well.
std::vector<std::string> delete_on_server(Main& m, const std::vector<int32_t>& numbers);
// Ends the session with QUIT, written at once even behind a request still on the wire, and waits
// for the answer for its turns; a session whose end is not answered is dropped. True only when
// the server confirmed the end: only then are the session's deletions made.
bool close_pop_connection(Main& m);

// True when the main window's session ended without a close (dropped, or a server fault), or a
// request of it went unanswered while the connection stayed open, as opposed to a request the
// server refused: a message whose download failed that way must not be recorded, so the next
// pass tries it again.
bool pop_session_lost(const Main& m);

// The id of a message the server gives no unique id: "x" and 16 hex digits of a hash of its header.
std::string id_from_header(std::string_view header);

// The text of the connection-error box.
std::string connection_error_text(const std::string& pop_server, const std::string& mail_profile,
                                  bool timed_out, const std::string& pop_error_text);

// A server's unique id as the program may use it: 1 to 70 printable ASCII characters pass
// unchanged; anything else becomes "x" and 16 hex digits of a stable hash of the raw id, so the
// same message keeps the same id from pass to pass.
std::string safe_server_id(const std::string& uidl);

}  // namespace qf
