/*
 * Implements the body, header, subject, sender and counted phrase tests that add points to the
 * message total. The body test has two halves: search_facts gathers what is known about a phrase
 * (found, first position, "!" and "!!" after it, presence in subject, HTML-free text and body
 * text), and apply_phrase_hit turns those facts into points, bonuses and log lines; the table
 * runner calls apply_phrase_hit with facts from its own single scan. search_facts uses the
 * prepared folded text while it is current and searches search_text directly otherwise. Subject
 * and sender share test_short_text.
 */
#include "scoring/phrase_tests.h"

#include <limits>
#include <string>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "scoring/point_model.h"
#include "scoring/prepared_search.h"
#include "scoring/text_search.h"

namespace qf {

namespace {

// Searches a stretch [begin, end) of the folded search text.
bool in_stretch(const PreparedSearch& p, size_t begin, size_t end, std::string_view folded_phrase) {
    // A match here lies wholly inside the stretch, so it is an occurrence in that text on its own;
    // callers pass ranges only when segments_valid holds.
    return find_folded(std::string_view(p.folded).substr(begin, end - begin), folded_phrase) != kNotFound;
}

// in_nohtml and in_text are looked up only for positive points, because apply_phrase_hit reads
// them only then; in_text is searched only when in_nohtml holds, since the HTML-free bonus needs
// in_nohtml and not in_text.
PhraseFacts search_facts(const Main& m, std::string_view phrase, int32_t points) {
    PhraseFacts f;
    const auto& msg = m.message;
    const PreparedSearch* p = current_prepared_search(m);
    if (p) {
        std::string fp = fold_ascii(phrase);
        const size_t pos = find_folded(p->folded, fp);
        if (pos == kNotFound) return f;
        f.found = true;
        f.first_pos = pos;
        fp.push_back('!');
        // Searching from the first position misses nothing, as no occurrence lies before it.
        // Example: "buy" in "buy now, buy!" is first at 0, and "buy!" is found at 9, so bang
        // holds.
        f.bang = find_folded(p->folded, fp, pos) != kNotFound;
        if (f.bang) {
            fp.push_back('!');
            // "phrase!!" can occur only where "phrase!" does, so it is looked for only after a
            // bang.
            f.bangbang = find_folded(p->folded, fp, pos) != kNotFound;
            // Back to the plain folded phrase for the stretch searches below.
            fp.resize(fp.size() - 2);
        } else {
            fp.pop_back();
        }
        // Without valid stretches, control falls through to the direct searches of the three texts
        // after the if/else.
        if (p->segments_valid) {
            f.in_subject = in_stretch(*p, p->subject_begin, p->subject_end, fp);
            if (points > 0) {
                f.in_nohtml = in_stretch(*p, p->nohtml_begin, p->nohtml_end, fp);
                f.in_text = f.in_nohtml && in_stretch(*p, p->text_begin, p->text_end, fp);
            }
            return f;
        }
    } else {
        const size_t pos = find_ci(msg.search_text, phrase);
        if (pos == kNotFound) return f;
        f.found = true;
        f.first_pos = pos;
        std::string bang(phrase);
        bang.push_back('!');
        f.bang = find_ci(msg.search_text, bang, pos) != kNotFound;
        bang.push_back('!');
        f.bangbang = f.bang && find_ci(msg.search_text, bang, pos) != kNotFound;
    }
    // Reached both without a prepared form and with one whose stretches are not valid.
    f.in_subject = contains_ci(msg.message_subject, phrase);
    if (points > 0) {
        f.in_nohtml = contains_ci(msg.message_nohtml, phrase);
        f.in_text = f.in_nohtml && contains_ci(msg.message_text, phrase);
    }
    return f;
}

// A fractional bonus, added to the total and rounded, then logged.
void add_bonus(Main& m, double bonus, std::string_view before, std::string_view after) {
    // When the rounded addition throws, the log line is never written.
    add_rounded(m, bonus);
    std::string line(before);
    line += format_number(bonus);
    line += after;
    write_log(m, line);
}

bool holds_case_letter(std::string_view s) {
    for (const char c : s)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return false;
}

// The text at `pos` is, byte for byte, the phrase in capitals.
bool capitals_at(std::string_view text, size_t pos, std::string_view phrase) {
    // Written with a subtraction so that pos plus the phrase size cannot overflow.
    if (pos > text.size() || phrase.size() > text.size() - pos) return false;
    for (size_t i = 0; i < phrase.size(); ++i)
        if (text[pos + i] != upper_byte(phrase[i])) return false;
    return true;
}

std::string found_line(std::string_view head, std::string_view phrase, int64_t points) {
    std::string line(head);
    line += phrase;
    line += " / ";
    line += format_points(points);
    return line;
}

// The subject and sender tests: found, points, and a fixed bonus when the first occurrence is
// written in capitals (no letter test and no sign test).
void test_short_text(Main& m, std::string_view text, std::string_view phrase, int32_t points,
                     std::string_view head, int32_t capitals_bonus, std::string_view bonus_line) {
    const size_t pos = find_ci(text, phrase);
    if (pos == kNotFound) return;
    add_points(m, points);
    write_log(m, found_line(head, phrase, points));
    // Only phrases longer than three bytes, and only the first occurrence, can earn the capitals
    // bonus.
    if (phrase.size() > 3 && capitals_at(text, pos, phrase)) {
        add_points(m, capitals_bonus);
        write_log(m, bonus_line);
    }
}

}  // namespace

// Steps run in order (points, purge mark, "!" bonuses, HTML-free bonus, capitals bonus, subject
// points); an addition that throws ScoreOverflow leaves the later steps undone. Example: 100
// points with "!!" adds 100, then 40, then 30.
void apply_phrase_hit(Main& m, std::string_view phrase, int32_t points, const PhraseFacts& f) {
    add_points(m, points);
    write_log(m, found_line("Found: ", phrase, points));
    if (points > 1500) {
        m.message.purge_flag = true;
        write_log(m, "Single item over 1500 - qualified for purging");
    }
    if (f.bang) {
        add_bonus(m, points * 0.4, "Last string followed by '!' ", " bonus points!");
        if (f.bangbang) add_bonus(m, points * 0.3, "Last string followed by '!!' ", " bonus points!");
    }
    // Example: 200 points found in the HTML-free text but not in the body text adds 100 more.
    if (points > 0 && f.in_nohtml && !f.in_text)
        add_bonus(m, points * 0.5, "Last text string was found only in the HTML-free version of the message",
                  " bonus points!");
    // A phrase with no letter would equal its capitals trivially, so it is left out, as are
    // phrases of five bytes or fewer and phrases starting with '<'.
    if (points > 0 && phrase.size() > 5 && phrase[0] != '<' && holds_case_letter(phrase) &&
        capitals_at(m.message.search_text, f.first_pos, phrase))
        add_bonus(m, points * 0.5, "Last text string was all upper case ", " bonus points!");
    if (f.in_subject) {
        // Example: 120 points add a fixed 180; 500 add 500; 0 or -50 add themselves.
        const int32_t subject_amount = (points >= 1 && points <= 299) ? 180 : points;
        add_points(m, subject_amount);
        write_log(m, found_line("Last string found in subject: ", phrase, subject_amount));
    }
}

void test_phrase(Main& m, std::string_view phrase, int32_t points) {
    // The counter advances and events may be delivered even when the phrase turns out to be
    // absent.
    if (!body_test_may_search(m)) return;
    const PhraseFacts f = search_facts(m, phrase, points);
    if (!f.found) return;
    apply_phrase_hit(m, phrase, points, f);
}

void test_header_phrase(Main& m, std::string_view phrase, int32_t points) {
    // No bonuses apply in the header.
    if (contains_ci(m.message.message_header, phrase)) header_phrase_found(m, phrase, points);
}

void header_phrase_found(Main& m, std::string_view phrase, int32_t points) {
    add_points(m, points);
    write_log(m, found_line("Found in header: ", phrase, points));
}

void test_subject_phrase(Main& m, std::string_view phrase, int32_t points) {
    test_short_text(m, m.message.message_subject, phrase, points, "Found in Subject: ", 250,
                    "Last text string was all upper case - 250 bonus points!");
}

void test_sender_phrase(Main& m, std::string_view phrase, int32_t points) {
    test_short_text(m, m.message.message_from, phrase, points, "Found in Sender: ", 150,
                    "Last text string was all upper case - 150 bonus points!");
}

void test_phrase_counted(Main& m, std::string_view term, int32_t points_each, int32_t cap) {
    // The count is kept in 32 bits; what is stored stays within the 16-bit range it is read as.
    int64_t count = 0;
    // The gate is checked once before counting; an empty term is not counted, and last_term_count
    // is still set to 0 below.
    if (below_counted_gate(m.message.spam_index, m.settings.spam_threshold) && !term.empty()) {
        const std::string line = found_line("Found: ", term, points_each);
        const PreparedSearch* p = current_prepared_search(m);
        // The folded term is needed only for the prepared search.
        const std::string folded_term = p ? fold_ascii(term) : std::string();
        size_t start = 0;
        for (;;) {
            const size_t pos =
                p ? find_folded(p->folded, folded_term, start) : find_ci(m.message.search_text, term, start);
            if (pos == kNotFound) break;
            ++count;
            write_log(m, line);
            // Example: "aa" in "aaa" counts 2.
            start = pos + 1;  // occurrences may overlap
        }
        // Computed in 64 bits so that points times count cannot overflow before the cap is
        // applied.
        const int64_t product = static_cast<int64_t>(points_each) * count;
        try {
            // Example: 10 points each, 3 hits, cap 25: the product 30 is not below 25, so the
            // discount is logged and 25 is added.
            if (product < cap) {
                add_points(m, product);
            } else {
                write_log(m, "Some points on last term discounted");
                add_points(m, cap);
            }
        } catch (const ScoreOverflow&) {
            // This test passes over a failing addition: the total stays as it was.
        }
    }
    // Clamped so that a count above 32767 is stored as 32767.
    m.message.last_term_count = static_cast<int16_t>(
        count > std::numeric_limits<int16_t>::max() ? std::numeric_limits<int16_t>::max() : count);
}

}  // namespace qf
