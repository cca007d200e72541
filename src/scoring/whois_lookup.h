// The whois step of the URL check: the registrable name of the first address's host is asked of
// the maker's whois relay ("domain <name>" over a TCP connection to port 43), and the answer is
// scored by 18 rules, four of which mark the message for purging.
//
// A look-up waits at most 25 rounds of 100 ms, delivering pending events in each round (the
// connection's own events arrive that way). After eight failed look-ups in a row the look-up
// pauses: the following 19 are skipped without a connection, then one is tried again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "scoring/check_lookup.h"

namespace qf {

struct Main;
class WhoisSocket;

inline constexpr int kWhoisRounds = 25;
inline constexpr int kWhoisRoundMs = 100;
inline constexpr int16_t kWhoisPauseAt = 8;      // failures in a row that pause the look-up
inline constexpr int16_t kWhoisRetryAbove = 26;  // a count above this tries again, counting as 7
// What is kept of one answer; a real whois record is a few kilobytes.
inline constexpr size_t kWhoisMaxAnswer = 256 * 1024;
inline constexpr std::string_view kWhoisTimedOut = "timed out";
inline constexpr std::string_view kWhoisTooManyFailures = "too many failures";

// The look-up's state and its connection; one per program run.
struct WhoisSession {
    std::shared_ptr<WhoisSocket> winsock1;  // made for whois_relay_address() when first needed
    std::string whois_query;                // "domain " and the name, without the line end
    std::string whois_chunk;                // what the last data event took
    std::string whois_response;             // the answer so far
    bool whois_done = false;                // the relay closed the connection: the answer is complete
    int16_t whois_failures = 0;             // failed or skipped look-ups since the last success
    int round_ms = kWhoisRoundMs;           // length of one round of the wait (tests shorten it)
    // The current look-up's own: bytes over the cap that were dropped, a connection that failed.
    size_t bytes_dropped = 0;
    bool connection_failed = false;
};

// Mail text as log lines show it: whole up to 1000 bytes; a longer text is cut there and says
// how long it was.
inline constexpr size_t kLogExcerpt = 1000;
std::string log_excerpt(std::string_view text);

// The program's session, made on first use.
WhoisSession& whois_session(Main& m);

// The whois text of `name`: the relay's complete answer with every LF made CR LF, "timed out" or
// "too many failures"; "" when nothing was asked (no relay, a name that is no host name, the wait
// stopped by `stop`). A stopped wait marks the message as stopped (`lookup_stopped`).
std::string get_whois(Main& m, const std::string& name, const StopWaiting& stop = {});

// The connection's event handlers: connected, data arrived, closed by the relay.
void send_whois_query(Main& m);
void append_whois_data(Main& m);
void finish_whois_response(Main& m);

// The name asked for a host: every "www." goes, then the first label when a second dot follows
// with more than two characters after it ("mail.example.com" -> "example.com"; "example.co.uk"
// stays).
std::string whois_name(std::string host);

struct WhoisRule {
    std::string_view term;  // with "\r" at its end when it must end a line
    int32_t points;
    bool purge;
    std::string_view log_text;
};

// The 18 rules in their order.
std::span<const WhoisRule> whois_rules();

// Runs the 18 rules on a whois text: a rule fires when the first occurrence of its term (any
// case) begins after the text's first character.
void score_whois_text(Main& m, std::string_view text);

// The step as the URL check runs it for the first address's host: the gate (score below the
// threshold plus 500, whois switched on), the name, the look-up and the rules.
void whois_step(Main& m, const std::string& host, const StopWaiting& stop = {});

}  // namespace qf
