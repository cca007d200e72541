#include "scoring/received_rules.h"

#include <string>
#include <string_view>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "platform/ascii_case.h"
#include "scoring/point_model.h"
#include "scoring/text_search.h"

namespace qf {

namespace {

constexpr std::string_view kReceivedFrom = "Received: from";
constexpr int kMaxLines = 10;

// Words of the host names that dial-up, DSL and other home connections get, in exact case.
constexpr std::string_view kDialUpWords[] = {"pool",   "user", "dyn",   "dial", "unregister",
                                             "client", "dhcp", "range", "dsl"};

template <class F>
void passing_over(F&& statement) {
    try {
        statement();
    } catch (const ScoreOverflow&) {
    }
}

void fire(Main& m, int32_t points, std::string_view line) {
    passing_over([&] { add_points(m, points); });
    write_log(m, line);
}

bool holds_letter(std::string_view s) {
    for (const char c : s)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return false;
}

bool holds_dash_digit(std::string_view s) {
    for (size_t p = s.find('-'); p != std::string_view::npos; p = s.find('-', p + 1))
        if (p + 1 < s.size() && s[p + 1] >= '0' && s[p + 1] <= '9') return true;
    return false;
}

bool holds_dial_up_word(std::string_view s) {
    for (const std::string_view w : kDialUpWords)
        if (s.find(w) != std::string_view::npos) return true;
    return false;
}

// The text of the line whose "Received: from" starts at `found`: from the character right after
// "Received: from" up to, not including, the last character before the line's end. The line
// ends at its CR; a line without one ends at its LF, or at the end of the header.
std::string_view line_text(std::string_view header, size_t found) {
    const size_t first = found + kReceivedFrom.size();  // normally the blank
    const size_t after = first + 1;
    size_t end = header.find('\r', after);
    if (end == std::string_view::npos) end = header.find('\n', after);
    if (end == std::string_view::npos) end = header.size();
    if (first >= header.size() || end <= after) return {};
    return header.substr(first, end - after);
}

}  // namespace

void check_received_headers(Main& m) {
    const std::string_view header = m.message.message_header;
    const bool same_domain = equal_ignoring_case(m.account.user_domain, m.message.senderdomain);
    if (same_domain) write_log(m, "sender and recipient domain the same");

    // The text of the last line walked; a message without any such line has none (never the
    // text of an earlier message).
    std::string_view received_from_text;
    int count = 0;
    size_t search = 0;
    while (count < kMaxLines) {
        const size_t found = find_ci(header, kReceivedFrom, search);
        if (found == kNotFound) break;
        ++count;
        search = found + kReceivedFrom.size() + 1;
        received_from_text = line_text(header, found);
        if (count == 1) {
            write_log_lazily(m, [&] { return "hand off server: " + std::string(received_from_text); });
            if (!holds_letter(received_from_text)) {
                write_log(m, "No alpha data found in hand off server - 460 points");
                passing_over([&] { add_points(m, 460); });
            }
        }
    }

    write_log_lazily(m, [&] { return "originating system: " + std::string(received_from_text); });
    write_log(m, same_domain ? "Same Domain: True" : "Same Domain: False");
    write_log_lazily(m, [&] { return "Server Count: " + format_points(count); });

    if (count != 1 || same_domain) return;
    fire(m, 275, "Different domain, but only one SMTP server found in header - 275 points");
    if (!m.message.addressed_to_me)
        fire(m, 90, "Different domain / one SMTP / not addressed directly to me - 90 points");
    write_log(m, "Doing dialup check since different domain / single server");
    if (holds_dial_up_word(received_from_text)) {
        write_log(m, "originating server is dial-up - 420 points");
        passing_over([&] { add_points(m, 420); });
    } else if (holds_dash_digit(received_from_text)) {
        write_log(m, "'-' found - originating server -probably- dial-up - 220 points");
        passing_over([&] { add_points(m, 220); });
    }
}

}  // namespace qf
