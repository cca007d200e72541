/*
 * Looks up the registrable name of a host at a whois relay and scores the answer. whois_step
 * checks the gate, derives the name with whois_name, then calls get_whois and score_whois_text.
 * get_whois resets the shared WhoisSession and connects. It then waits in rounds while the
 * socket's handlers fill the session: send_whois_query on connect, append_whois_data on data,
 * finish_whois_response on close, and a flag on error. Afterwards get_whois reads whois_done and
 * connection_failed. A failure counter kept in the session pauses look-ups after repeated
 * failures.
 */
#include "scoring/whois_lookup.h"

#include <exception>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "platform/resolver.h"
#include "platform/whois_socket.h"
#include "scoring/point_model.h"
#include "scoring/text_search.h"

namespace qf {

namespace {

// Terms that must end a line carry the CR that the LF -> CR LF step puts before every LF.
constexpr WhoisRule kWhoisRules[] = {
    {".ru\r", 4000, false, "whois data includes .RU<br> - 4000 points!"},
    {".cn\r", 4000, true, "whois data includes .CN<br> - 4000 points! + purge"},
    {"hong kong", 4000, true, "whois data includes 'hong kong' - 4000 points! + purge"},
    {"china", 500, true, "whois data includes 'china' - 500 points!"},
    {"clienthold", 500, true, "whois data includes 'clienthold' - 500 points!"},
    {"xinnet.", 4000, false, "whois data includes xinnet - 4000 points!"},
    {".kr\r", 4000, false, "whois data includes .kr<br> - 4000 points!"},
    {"goodluckdomain\r", 4000, false, "whois data includes goodluckdomain<br> - 4000 points!"},
    {"namesbeyond", 4000, false, "whois data includes namesbeyond - 4000 points!"},
    {"moniker online", 600, false, "whois data includes moniker online - 600 points!"},
    {"35 technology", 650, false, "whois data includes 35 technology - 650 points!"},
    {"bizcn.com", 600, false, "whois data includes bizcn.com - 600 points!"},
    {"sedoparking.com", 1600, false, "whois data includes sedoparking.com - 1600 points!"},
    {"dynamic dolphin", 600, false, "whois data includes dynamic dolphin - 600 points!"},
    {"domain contender", 600, false, "whois data includes domain contender - 600 points!"},
    {"first5xy", 3000, false, "whois data includes first5xy - 3000 points!"},
    {"nuclear names", 600, false, "whois data includes nuclear names - 600 points!"},
    {".todaynic.com\r", 375, false, "whois data includes todaynic.com - 375 points!"},
};
// Keeps the table in step with the count of 18 that the header's comments state.
static_assert(std::size(kWhoisRules) == 18);

// One statement of the step whose failure (an overflow of the score) is passed over.
template <class F>
void skipping_errors(F&& statement) {
    // Any std::exception from the statement ends that statement only; in score_whois_text the
    // rule's purge flag and log line still follow.
    try {
        statement();
    } catch (const std::exception&) {
    }
}

// The socket is made once per session, but its handlers are set again on every call. They capture
// `m` by reference, so the Main passed here must outlive any event the socket delivers.
WhoisSocket& winsock1(Main& m) {
    WhoisSession& s = whois_session(m);
    if (!s.winsock1) s.winsock1 = std::make_shared<WhoisSocket>(whois_relay_address());
    // The handlers are those of this program state, whoever made the connection.
    s.winsock1->set_events(WhoisSocket::Events{
        [&m] { send_whois_query(m); },
        [&m] { append_whois_data(m); },
        [&m] { finish_whois_response(m); },
        [&m] { whois_session(m).connection_failed = true; },
    });
    return *s.winsock1;
}

// Puts a CR before every LF, whether or not one is already there: "a\nb" becomes "a\r\nb" and
// "a\r\nb" becomes "a\r\r\nb". The rule terms ending in "\r" rely on this.
std::string lf_to_crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

// A text of exactly 1000 bytes is kept whole; a 1500-byte text becomes its first 1000 bytes
// followed by "... (1500 bytes)".
std::string log_excerpt(std::string_view text) {
    if (text.size() <= kLogExcerpt) return std::string(text);
    std::string out(text.substr(0, kLogExcerpt));
    out += "... (";
    out += std::to_string(text.size());
    out += " bytes)";
    return out;
}

WhoisSession& whois_session(Main& m) {
    if (!m.components.whois) m.components.whois = std::make_shared<WhoisSession>();
    return *m.components.whois;
}

std::span<const WhoisRule> whois_rules() { return kWhoisRules; }

std::string whois_name(std::string host) {
    std::string name;
    name.reserve(host.size());
    for (size_t from = 0;;) {
        const size_t www = host.find("www.", from);
        name.append(host, from, www == std::string::npos ? std::string::npos : www - from);
        if (www == std::string::npos) break;
        from = www + 4;
    }
    const size_t p1 = name.find('.');
    const size_t p2 = p1 == std::string::npos ? std::string::npos : name.find('.', p1 + 1);
    // More than two characters after the second dot: the first label is not part of the name.
    if (p2 != std::string::npos && name.size() - (p2 + 1) > 2) name.erase(0, p1 + 1);
    return name;
}

// Sends only on a connected socket; whois queries end with CR LF.
void send_whois_query(Main& m) {
    WhoisSession& s = whois_session(m);
    if (!s.winsock1 || s.winsock1->state() != WhoisSocket::kConnected) return;
    s.winsock1->send_data(s.whois_query + "\r\n");
}

void append_whois_data(Main& m) {
    WhoisSession& s = whois_session(m);
    if (!s.winsock1) return;
    // The room left under the cap, clamped at zero. An answer already 250 KiB long leaves 6 KiB;
    // one at or over 256 KiB leaves 0, so every further byte is counted as dropped.
    const size_t room = kWhoisMaxAnswer - std::min(kWhoisMaxAnswer, s.whois_response.size());
    size_t dropped = 0;
    s.whois_chunk = s.winsock1->get_data(room, &dropped);
    // Logs only the first drop of a look-up, because get_whois resets bytes_dropped before each
    // connection.
    if (dropped > 0 && s.bytes_dropped == 0) {
        write_log_lazily(m, [] {
            return "whois answer over " + std::to_string(kWhoisMaxAnswer) + " bytes - the rest is not read";
        });
    }
    s.bytes_dropped += dropped;
    s.whois_response += s.whois_chunk;
}

void finish_whois_response(Main& m) {
    WhoisSession& s = whois_session(m);
    // Acts only while the socket reports kClosing. The CR conversion runs once on the whole
    // answer, so an LF at a chunk boundary is treated like any other.
    if (!s.winsock1 || s.winsock1->state() != WhoisSocket::kClosing) return;
    s.winsock1->close();
    s.whois_response = lf_to_crlf(s.whois_response);
    s.whois_done = true;
}

std::string get_whois(Main& m, const std::string& name, const StopWaiting& stop) {
    write_log(m, "entering get_whois");
    WhoisSession& s = whois_session(m);
    // A count of 27 is reset to 7, so this look-up is tried. If it fails, the count reaches 8 and
    // the pause starts again. Counts 8 through 26 are skipped, which is 19 look-ups.
    if (s.whois_failures > kWhoisRetryAbove) s.whois_failures = kWhoisPauseAt - 1;
    if (s.whois_failures >= kWhoisPauseAt) {
        write_log(m, "skipped get_whois");
        // A skipped look-up counts as a failure, which moves the counter toward the retry at 27.
        s.whois_failures = static_cast<int16_t>(s.whois_failures + 1);
        return std::string(kWhoisTooManyFailures);
    }
    const auto stopped = [&] { return check_wait_stops(m, stop); };
    // Nothing asked, nothing counted: these say nothing about the relay.
    WhoisSocket& socket = winsock1(m);
    if (socket.relay().host.empty()) {
        write_log(m, "no whois relay to ask - get_whois skipped");
        return {};
    }
    if (!is_valid_host_name(name)) {
        write_log_lazily(
            m, [&] { return "not a host name - nothing asked of the whois relay: " + log_excerpt(name); });
        return {};
    }
    if (stopped()) {
        write_log(m, "check cancelled - get_whois skipped");
        return {};
    }

    // Clears every per-look-up field before connecting, so nothing from the previous look-up can
    // end this wait or reach the answer.
    s.whois_chunk.clear();
    s.whois_response.clear();
    s.whois_query = "domain " + name;
    s.whois_done = false;
    s.bytes_dropped = 0;
    s.connection_failed = false;
    // Drops any earlier connection so that connect_to_relay starts fresh.
    socket.close();
    socket.connect_to_relay();

    // Passed to wait_turn so that a round can end as soon as the answer is complete, the
    // connection fails or the check is stopped.
    const std::function<bool()> answered = [&] { return s.whois_done || s.connection_failed || stopped(); };
    for (int round = 0; round < kWhoisRounds && !answered(); ++round)
        m.services.events.wait_turn(m.services.clock, s.round_ms, answered);

    // Only a complete answer resets the failure count.
    if (s.whois_done) {
        s.whois_failures = 0;
        write_log(m, "get_whois success!");
        return s.whois_response;
    }
    // Closes the connection before any failure is reported, so the abandoned connection delivers
    // no further data.
    socket.close();
    // A stopped wait returns "" without counting as a failure.
    if (stopped()) {
        write_log(m, "check cancelled - stopped waiting for the whois relay");
        return {};
    }
    if (s.connection_failed) {
        write_log_lazily(m, [&] { return "whois relay connection failed: " + socket.error_text(); });
    } else {
        write_log_lazily(m, [&] {
            return "whois relay gave no complete answer in " + std::to_string(kWhoisRounds) + " rounds (" +
                   std::to_string(s.whois_response.size() + s.bytes_dropped) + " bytes came) - dropped";
        });
    }
    // Both a failed connection and an answer that was not complete in time count toward the pause.
    s.whois_failures = static_cast<int16_t>(s.whois_failures + 1);
    write_log(m, "get_whois failed");
    return std::string(kWhoisTimedOut);
}

void score_whois_text(Main& m, std::string_view text) {
    // Each rule is tested on its own, so several can fire on one text and their points add up. An
    // empty text fires none.
    for (const WhoisRule& rule : kWhoisRules) {
        if (!holds_past_start(text, rule.term, false)) continue;
        skipping_errors([&] { add_points(m, rule.points); });
        if (rule.purge) m.message.purge_flag = true;
        write_log(m, rule.log_text);
    }
}

void whois_step(Main& m, const std::string& host, const StopWaiting& stop) {
    // Casting to int64 keeps the threshold plus 500 from overflowing. With a threshold of 100, a
    // spam_index of 600 skips the look-up and 599 goes ahead.
    if (static_cast<int64_t>(m.message.spam_index) >= static_cast<int64_t>(m.settings.spam_threshold) + 500 ||
        !m.settings.use_whois) {
        write_log(m, "whois is false or over threshhold - not doing....");
        return;
    }
    const std::string name = whois_name(host);
    write_log_lazily(m, [&] { return "gonna do whois on " + log_excerpt(name); });
    std::string text;
    try {
        text = get_whois(m, name, stop);
    } catch (const std::exception&) {
        // A failed look-up leaves an empty text, which no rule matches.
        text.clear();  // a look-up that failed in itself leaves nothing to score
    }
    score_whois_text(m, text);
}

}  // namespace qf
