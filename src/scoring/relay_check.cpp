#include "scoring/relay_check.h"

#include <exception>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "platform/resolver.h"
#include "rules/countries/country_tables.h"
#include "rules/countries/network_test.h"
#include "scoring/address_text.h"
#include "scoring/check_lookup.h"
#include "scoring/class_c_list.h"
#include "scoring/point_model.h"

namespace qf {

namespace {

constexpr std::string_view kReceivedFrom = "Received: from ";
constexpr int32_t kBlacklistPoints = 1425;

// One statement of the check whose failure (an overflow of the score) is passed over.
template <class F>
void skipping_errors(F&& statement) {
    try {
        statement();
    } catch (const std::exception&) {
    }
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    for (size_t pos; (pos = text.find(from, start)) != std::string::npos; start = pos + from.size()) {
        out.append(text, start, pos - start);
        out.append(to);
    }
    if (start == 0) return;
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Pass 1: the text right after "Received: from " up to the next blank, without "]" and ")",
// when it starts with a digit 1-9 and is at most 15 characters long.
void take_received_from(Main& m, const std::string& header, std::vector<std::string>& out) {
    size_t search = 0;
    while (out.size() < kMaxRelayCandidates) {
        const size_t found = header.find(kReceivedFrom, search);
        if (found == std::string::npos) break;
        const size_t s = found + kReceivedFrom.size();
        search = s + 1;
        if (s >= header.size() || header[s] < '1' || header[s] > '9') continue;
        // The next "Received: from " holds a blank, so this search never runs past it: the passes
        // over a long header stay linear.
        const size_t blank = header.find(' ', s);
        if (blank == std::string::npos) continue;
        std::string part;
        bool too_long = false;
        for (size_t i = s; i < blank; ++i) {
            if (header[i] == ']' || header[i] == ')') continue;
            if (part.size() == 15) {
                too_long = true;
                break;
            }
            part.push_back(header[i]);
        }
        if (too_long) continue;
        write_log(m, "Possible unformatted IP address found after 'received': " + part);
        out.push_back(std::move(part));
    }
}

// Pass 2: a 20-character window at every "(" or "[" followed by a digit (not among the last 20
// characters of the header), cut down to what stands between the brackets.
void take_bracketed(const std::string& header, std::vector<std::string>& out) {
    for (size_t k = 0; k + 20 < header.size() && out.size() < kMaxRelayCandidates; ++k) {
        if ((header[k] != '(' && header[k] != '[') || !is_digit(header[k + 1])) continue;
        std::string_view part(header.data() + k, 20);
        if (!contains(part, ".")) continue;
        if (const size_t p = part.find('('); p != std::string_view::npos) part = part.substr(p + 1);
        if (const size_t p = part.find('['); p != std::string_view::npos) part = part.substr(p + 1);
        if (const size_t p = part.find(')'); p != std::string_view::npos) part = part.substr(0, p);
        if (const size_t p = part.find(']'); p != std::string_view::npos) part = part.substr(0, p);
        out.emplace_back(part);
    }
}

void score_candidate(Main& m, const std::string& candidate, const StopWaiting& stop) {
    skipping_errors([&] { write_log(m, "Server IP: " + candidate); });
    const double number = ip_to_number(candidate);
    skipping_errors([&] { log_elapsed_time(m); });
    skipping_errors([&] { check_zbl(m, candidate); });
    skipping_errors([&] { log_elapsed_time(m); });
    if (m.us_or_aus == 1) {
        skipping_errors([&] { write_log(m, "doing country checks"); });
        // Each table is a step of its own and gets its own copy of the number.
        country_checks(m, number);
    }
    skipping_errors([&] { check_other_problem_networks(m, number); });
    if (m.settings.use_blacklist) skipping_errors([&] { query_dns_blacklist(m, candidate, stop); });
}

}  // namespace

void rewrite_received_lines(std::string& header) {
    replace_all(header, "Received: from [", "Received: from ");
    replace_all(header, "(may be forged)", "");
}

std::vector<std::string> find_relay_candidates(Main& m, const std::string& header) {
    std::vector<std::string> candidates;
    take_received_from(m, header, candidates);
    take_bracketed(header, candidates);
    return candidates;
}

void drop_relay_candidates(std::vector<std::string>& candidates) {
    for (size_t k = 0; k < candidates.size(); ++k) {
        std::string& c = candidates[k];
        if (c.empty() || c[0] < '1' || c[0] > '9' || contains(c, "/") || contains(c, "127.0") ||
            contains(c, "192.168") || contains(c, "10.0.0") || contains(c, "with") || contains(c, "-"))
            c = kIgnoredCandidate;
        for (size_t j = 0; j < candidates.size(); ++j)
            if (j != k && candidates[j] == c) candidates[j] = kIgnoredCandidate;
    }
}

bool blacklist_answer_lists(std::string_view answer) {
    // A blacklist answers a listing with an address of 127.0.0.x. Any other address comes from a
    // resolver that answers every name (a captive portal, a provider that redirects unknown
    // names), however short it is, and says nothing about the relay.
    return answer.starts_with("127.0.0");
}

void query_dns_blacklist(Main& m, const std::string& candidate, const StopWaiting& stop) {
    const std::string& zone = m.settings.blacklist_server;
    // Query names are built only from a plain dotted address and a zone that is a host name; no
    // other text from the mail ever reaches the DNS server.
    if (!is_plain_ipv4(candidate)) {
        write_log(m, "SMTP BlackList not queried: " + candidate + " is not a plain IPv4 address");
        return;
    }
    const std::string name = reverse_ip(candidate) + "." + zone;
    if (zone.empty() || !is_valid_host_name(zone) || !is_valid_host_name(name)) {
        write_log(m, "SMTP BlackList not queried: the zone '" + zone + "' is not a host name");
        return;
    }
    m.services.events.deliver_pending();
    const CheckLookup looked = lookup_in_check(m, name, stop);
    const Ipv4Lookup& answer = looked.found;
    m.services.events.deliver_pending();

    if (looked.not_asked) {
        write_log(m, "SMTP BlackList not queried: " + candidate + " on " + zone +
                         " - the DNS gave no answer earlier in this check");
        return;
    }
    if (answer.stopped) {
        write_log(
            m, "SMTP BlackList query stopped: " + candidate + " on " + zone + " - the check was cancelled");
        return;
    }
    if (answer.status == LookupStatus::kFailed) {
        // No answer is no verdict: the address is neither listed nor known to be clean.
        write_log(m, "SMTP BlackList query failed: " + candidate + " on " + zone + " gave no answer");
        return;
    }
    if (blacklist_answer_lists(answer.address)) {
        write_log(
            m, "SMTP BlackList: " + candidate + " listed on " + zone + " as " + answer.address + " / 1425");
        add_points(m, kBlacklistPoints);
    } else {
        write_log(m, "SMTP Clean: " + candidate + " not listed on " + zone);
    }
}

void dns_blacklist_check(Main& m, const StopWaiting& stop) {
    std::vector<std::string> candidates;
    skipping_errors([&] {
        write_log(m, "enterring dns_blacklist_check");
        rewrite_received_lines(m.message.message_header);
    });
    skipping_errors([&] { candidates = find_relay_candidates(m, m.message.message_header); });
    drop_relay_candidates(candidates);
    for (const std::string& candidate : candidates) {
        if (candidate == kIgnoredCandidate || reverse_ip(candidate).empty()) continue;
        score_candidate(m, candidate, stop);
    }
}

}  // namespace qf
