/*
 * Rules on the recipients and attachments of a message, each adding points with add_points and
 * writing a log line when it fires. check_addressed_to_me also sets addressed_to_me, which
 * check_received_headers reads when it decides its 90 points. The helpers compare bytes:
 * attachment endings exactly, the own address with fold_byte, and first characters as whole UTF-8
 * sequences, so two accented letters that share a lead byte are still told apart.
 */
#include "scoring/recipient_rules.h"

#include <string_view>

#include "core/log_writer.h"
#include "core/own_marks.h"
#include "core/program_state.h"
#include "scoring/phrase_tests.h"
#include "scoring/point_model.h"
#include "scoring/text_search.h"

namespace qf {

namespace {

// The executable endings, each in small letters and in capitals.
constexpr std::string_view kEvilEndings[] = {".exe", ".EXE", ".pif", ".PIF", ".vbs", ".VBS",
                                             ".bat", ".BAT", ".scr", ".SCR", ".com", ".COM",
                                             ".reg", ".REG", ".wsh", ".WSH", ".vbe", ".VBE"};

// Only the last four bytes are compared, so every ending in the list must be four bytes long;
// "x.Exe" ends in ".Exe", which matches no row.
bool evil_name(std::string_view name) {
    if (name.size() < 4) return false;
    const std::string_view ending = name.substr(name.size() - 4);
    for (const std::string_view e : kEvilEndings)
        if (ending == e) return true;
    return false;
}

// The first character of a text: its first byte and the continuation bytes of a UTF-8 sequence
// after it ("" for an empty text).
std::string_view first_character(std::string_view s) {
    // n starts at 1 for the lead byte and grows over each following byte of the form 10xxxxxx; for
    // "éa" (C3 A9 61) it stops at 2.
    size_t n = s.empty() ? 0 : 1;
    while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
    return s.substr(0, n);
}

// front() needs a non-empty list; the caller passes only lists of five or more. An empty address
// has the empty first character and matches only another empty one.
bool same_first_character(const std::vector<Recipient>& list) {
    const std::string_view first = first_character(list.front().address);
    for (const Recipient& r : list)
        if (first_character(r.address) != first) return false;
    return true;
}

bool equal_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold_byte(a[i]) != fold_byte(b[i])) return false;
    return true;
}

// One list's share of the own-address rule.
bool holds_own_address(const std::vector<Recipient>& list, std::string_view users_email) {
    // Without this guard, a recipient with an empty address would equal an empty users_email and
    // take points off.
    if (users_email.empty()) return false;
    for (const Recipient& r : list)
        if (equal_ci(r.address, users_email)) return true;
    return false;
}

}  // namespace

void check_recovered_marker(Main& m) {
    write_log(m, "Checking for hidden recovered string");
    // The installation's own marks; an empty one (no store to keep it) would be found everywhere.
    const OwnMarks marks = own_marks(m);
    if (!marks.recovered_marker.empty()) test_phrase(m, marks.recovered_marker, kRecoveredMarkPoints);
    if (!marks.recovered_by_value.empty())
        test_header_phrase(m, marks.recovered_by_value, kRecoveredMarkPoints);
}

void check_attachments(Main& m, const std::vector<std::string>& names) {
    // A negative count is read as 0, and the loop ends at the shorter of count and names: a count
    // of 3 with two names checks two.
    const size_t count = m.message.attachment_count > 0 ? static_cast<size_t>(m.message.attachment_count) : 0;
    for (size_t i = 0; i < count && i < names.size(); ++i) {
        const std::string& name = names[i];
        write_log_lazily(m, [&] { return "Attachment: " + name; });
        if (evil_name(name)) {
            add_points(m, kEvilAttachmentPoints);
            write_log_lazily(m, [&] { return "Evil attachment: " + name; });
        }
    }
}

void check_recipient_counts(Main& m, const std::vector<Recipient>& to, const std::vector<Recipient>& cc) {
    // The thresholds add up: nine To recipients give 230 + 195 = 425, and nine CCs give 150 + 220
    // = 370.
    if (to.size() > 5) {
        add_points(m, 230);
        write_log(m, "More than 5 recipients / 230");
    }
    if (to.size() > 8) {
        add_points(m, 195);
        write_log(m, "More than 8 recipients / 195");
    }
    if (cc.size() > 4) {
        add_points(m, 150);
        write_log(m, "More than 4 CC's / 150");
    }
    if (cc.size() > 8) {
        add_points(m, 220);
        write_log(m, "More than 8 CC's / 220");
    }
    // same stays false when neither list has five or more entries.
    bool same = false;
    if (to.size() > 4) same = same_first_character(to);
    if (cc.size() > 4) same = same_first_character(cc);  // decides when both lists are long
    if (same) {
        add_points(m, 500);
        write_log(m, "5 or more recipients / CC's all had same first letter / 500");
    }
}

void check_addressed_to_me(Main& m, const std::vector<Recipient>& to, const std::vector<Recipient>& cc) {
    const std::string& me = m.account.users_email;
    // holds_own_address stops at its first match, so each list scores once; an address in both
    // lists gives -700. addressed_to_me is only ever set to true here.
    if (holds_own_address(to, me)) {
        add_points(m, -400);
        write_log_lazily(m, [&] { return "To " + me + " / -400"; });
        m.message.addressed_to_me = true;
    }
    if (holds_own_address(cc, me)) {
        add_points(m, -300);
        write_log_lazily(m, [&] { return "CC " + me + " / -300"; });
        m.message.addressed_to_me = true;
    }
}

}  // namespace qf
