/*
 * Scores a message's body, subject and raw source against fixed rules: length bands of the text
 * part, the body format, Reply-To against From, and token sets seen in known runs of spam. Each
 * rule that matches goes through fire, which adds its points and writes one log line.
 * all_past_start and all_held test that every token of a set is present, using holds_past_start
 * and contains_ci respectively. The counted rules at the end run only behind the subject and
 * HTML-doctype gate, reading the count that test_phrase_counted leaves in
 * m.message.last_term_count.
 */
#include "mailcheck/body_rules.h"

#include <initializer_list>
#include <string_view>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "scoring/phrase_tests.h"
#include "scoring/point_model.h"
#include "scoring/text_search.h"

namespace qf {

namespace {

using Tokens = std::initializer_list<std::string_view>;

// Every rule goes through here, so the score and the log move together: the points are added
// first, then the rule's line is written.
void fire(Main& m, int32_t points, std::string_view line) {
    add_points(m, points);
    write_log(m, line);
}

// True only when every token passes holds_past_start; the first miss ends the loop, and an empty
// list gives true.
bool all_past_start(std::string_view text, Tokens tokens, bool exact_case) {
    for (const auto t : tokens)
        if (!holds_past_start(text, t, exact_case)) return false;
    return true;
}

// Like all_past_start, but each token is tested with contains_ci against the whole text.
bool all_held(std::string_view text, Tokens tokens) {
    for (const auto t : tokens)
        if (!contains_ci(text, t)) return false;
    return true;
}

// Length of the text with leading and trailing blanks (spaces only) removed.
size_t trimmed_length(std::string_view s) {
    // Only the space character counts as blank, so tabs and line breaks stay in the length. For "
    // ab  ", b is 2 and the last non-space is 3, giving 3 - 2 + 1 = 2. An empty or all-space text
    // returns 0 through npos.
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return 0;
    return s.find_last_not_of(' ') - b + 1;
}

// A counted-term rule behind rule 38: counts the term in the search text while the score is
// under the counted gate, then fires when the count passes its bound.
struct CountedRule {
    // The rule is tried only when the HTML text is shorter than length_bound, and it fires only
    // when the count is strictly above count_bound.
    size_t length_bound;
    std::string_view term;
    int16_t count_bound;
    std::string_view line;
};

// Rows are tried one by one and independently. The two "span style=" rows with different bounds
// can both fire, for 4800 points together.
constexpr CountedRule kCountedRules[] = {
    {1450, "<h1>", 23, "body type 2 and under 1450 and over 23 <h1>'s found - pharma spam / 2400 points"},
    {1450, "<div>", 30, "body type 2 and under 1450 and over 30 <div>'s found - pharma spam / 2400 points"},
    {2650, "span style=", 25,
     "body type 2 and under 2650 and over 25 span style= found - pharma spam / 2400 points"},
    {4000, "span style=", 39,
     "body type 2 and under 4000 and over 39 span style= found - pharma spam / 2400 points"},
    {3000, "</span>", 40,
     "body type 2 and under 3000 and over 40 span style= found - pharma spam / 2400 points"},
};

// One of the four-fragment texts that follow rule 36.
struct FragmentRule {
    Tokens fragments;
    int32_t points;
    std::string_view line;
};

}  // namespace

// All text is read through string_views of m.message, so the message must not change while the
// rules run.
void run_body_rules(Main& m, const BodyRuleInputs& in) {
    const auto& msg = m.message;
    const int16_t format = in.message_bodyformat;
    const std::string_view raw = msg.message_raw;
    const std::string_view text = msg.message_text;
    const std::string_view nohtml = msg.message_nohtml;
    const std::string_view subject = msg.message_subject;
    const size_t alt_len = msg.message_altbody.size();
    // The length bands and the under-5/under-10 tests use the trimmed length a. The "longer than
    // HTML" and "under 35" tests use the untrimmed alt_len.
    const size_t a = trimmed_length(msg.message_altbody);
    const bool whack = msg.whack_url == 1;

    if (!in.reply_to.empty() && in.reply_to != in.from_address)
        fire(m, 350, "From and Reply to are different / 350");
    if (msg.message_body.empty()) fire(m, 200, "No body / 200");

    write_log(m, "Body Format: " + std::to_string(format));
    write_log(m, "Altbody length: " + std::to_string(alt_len));
    write_log(m, "HTML Body length: " + std::to_string(text.size()));
    write_log(m, "RAW Message Length: " + std::to_string(raw.size()));

    // The bands add up. For a = 2500, the rules at 250, 500, 1000 and 2000 all fire, for -100 -
    // 250 - 250 - 500 = -1100.
    if (a > 250) fire(m, -100, "Text content over 250 bytes - / -100");
    if (a > 500) fire(m, -250, "Text content over 500 bytes - / -250");
    if (a > 1000) fire(m, -250, "Text content over 1k - / -250");
    if (a > 2000) fire(m, -500, "Text content over 2k - / -500");
    if (a > 4000) fire(m, -300, "Text content over 4k - / -300");
    if (a > 6000) fire(m, -300, "Text content over 6k - / -300");
    if (a > 8000) fire(m, -300, "Text content over 8k - / -300");
    // These overlap too: a multi-part message with a = 3 fires both rules, for 600.
    if (format == 2 && a < 5)
        fire(m, 300, "Multi-part but no alt-body (or at least under 5 characters) / 300");
    if (format == 2 && a < 10)
        fire(m, 300, "Multi-part but no alt-body (or at least under 10 characters) / 300");
    // The text.size() > 10 gate keeps a near-empty HTML part from making any alt-body count as
    // longer.
    if (format == 2 && alt_len > text.size() && text.size() > 10)
        fire(m, 300, "AltBody was longer than HTML Body / 300");
    if (alt_len < 35) fire(m, 350, "AltBody was under 35 characters / 350");
    if (format == 1) fire(m, 350, "Body format HTML only / 350");
    if (format == 1 && text.size() < 110 &&
        (contains_ci(text, "src=cid:") || contains_ci(text, "src=\"cid:")))
        fire(m, 1350, "Included HTML only, under 110 characters and included image - 1350");

    if (all_past_start(raw,
                       {"<DIV><FONT Arial size=", "6.00.2900.3059",
                        "X-Mailer: Microsoft Outlook Express 6.00.2900.3028"},
                       false))
        fire(m, 2900, "probable penis spam - 2900 points");
    if (all_past_start(raw, {"company: ", "current price: ", "buy: ", "stock: "}, false))
        fire(m, 2600, "probable stock spam - 2600 points");
    if (all_past_start(raw, {"$888", "vegas"}, false)) fire(m, 450, "probable vegas $888 spam - 450 points");
    if (all_past_start(raw, {"company: ", "current price: ", "news release", "trading"}, false))
        fire(m, 2600, "probable stock spam - 2600 points");
    // Fires when the header name appears anywhere but the text "Thread-Index: A" is not found by
    // holds_past_start.
    if (contains_ci(raw, "Thread-Index:") && !holds_past_start(raw, "Thread-Index: A", false))
        fire(m, 1000, "Thread-Index: wasn't followed by 'A' - looks bogus: 1000 points");
    if (all_past_start(raw, {"fixed :", "variable : ", "interest only :"}, false))
        fire(m, 2600, "refi spam - 2600 points");
    if (holds_past_start(raw, " application/zip;", false) && msg.message_size < 3000)
        fire(m, 550, "Under 3k message with ZIP - 550 points");
    if (all_past_start(raw, {"Thunderbird 1.5.0.12 (Windows/20070509)", "Content-Type: application/pdf;"},
                       false) &&
        alt_len < 5 && raw.size() < 60000)
        fire(m, 2600, "PDF attachment spam - 2600 points");
    if (holds_past_start(raw, "JVBERi0xLj", false) && alt_len < 5 && raw.size() < 45000)
        fire(m, 600, "pdf detected - under 45k - under 5 character body - 600 points");
    if (all_past_start(nohtml, {"% with us", "com Take"}, false)) fire(m, 2600, "refi spam - 2600 points");
    // These token sets pass exact_case true, so only the given capitals match.
    if (all_past_start(nohtml, {"from 3", "from 1", "5 $", ", , , , ,"}, true))
        fire(m, 2600, "probable viagra spam - 2600 points");
    if (all_past_start(nohtml, {"LIUM ", "BIEN ", "ALIS ", "AGRA "}, true))
        fire(m, 2600, "probable viagra spam - 2600 points");
    if (all_past_start(nohtml, {" VAL", " AMB", " VIA", " CIA", "GRA "}, true))
        fire(m, 2600, "probable viagra spam - 2600 points");
    if (all_past_start(text, {"ARI ", "IER ", "ANY & CO ", "TLING "}, true))
        fire(m, 2600, "probable rolex tiffany & co spam - 2600 points");

    // Computed once and shared by the two rule groups below. Each group adds its "weird URL"
    // points only when whack_url is 1.
    const bool regards = format == 0 && contains_ci(text, "best regards,");
    const bool subject_dot = contains_ci(subject, ".");
    const bool subject_star = contains_ci(subject, "*");
    if (regards && subject_dot) {
        fire(m, 300, "bodyformat0 + 'best regards' found with . in subject - 300");
        if (whack) fire(m, 800, "...and weird URL was present... - 800");
    }
    if (regards && subject_star) {
        fire(m, 400, "bodyformat0 + 'best regards' found with * in subject - 400");
        if (whack) fire(m, 380, "...and weird URL was present... - 380");
    }
    if (format == 0 && contains_ci(text, ",,") && subject_dot && whack)
        fire(m, 650, "bodyformat0 + whack url + ',,' and '.' in subject - 650 points");
    if (format == 0 && contains_ci(text, ":)") && subject_dot && whack)
        fire(m, 350, "bodyformat0 + whack url + ':)' and '.' in subject - 350 points");
    if (subject_star && format == 0 && whack)
        fire(m, 370, "bodyformat0 + whack url + * in subject - 370 points");
    // The fragment rows are tried only inside this gate. Each row is independent, so several can
    // fire on one message.
    if (format == 0 && subject_dot && whack) {
        fire(m, 200, "bodyformat0 + '.' in subject + whackurl - 200");
        const FragmentRule fragments[] = {
            {{"ie pi", "nk sn", "es sc", "ge co"}, 800, "whack URL - teeenie pink - 800"},
            {{"t mo", "e ar", "l te", "s! Th"}, 800, "whack URL - move archive - 800"},
            {{"y cu", "g te", "s fu", "s ga"}, 800, "whack URL - crazy cum spam - 800"},
            {{"tt a", "t am", "y of", "l as"}, 700, "whack URL - hott and sweet spam - 700"},
            {{"l and ra", "w be", "t an", "y fu"}, 700, "whack URL - illegal and raw spam - 700"},
            {{"g bu", "t ab", "t il", "y fe"}, 700, "whack URL - insane girls spam - 700"},
        };
        for (const auto& r : fragments)
            if (all_held(text, r.fragments)) fire(m, r.points, r.line);
    }
    if (whack && all_held(text, {"k ma", "c ca", "y fu", "r an"}))
        fire(m, 900, "whack URL - victim spam - 900");

    // Both markers are searched in search_text, not in the HTML text.
    if (contains_ci(subject, " new") &&
        all_held(msg.search_text, {"DTD HTML 4.0 Transitional", "6.00.2800.1106"})) {
        fire(m, 380, "found news and 6.00.2800.1106 and DTD HTML 4.0 - possible pharma spam - 380 points");
        for (const auto& r : kCountedRules) {
            // For format 2 with 2000 characters of HTML text, the two 1450 rows are skipped, while
            // the 2650, 4000 and 3000 rows run.
            if (format != 2 || text.size() >= r.length_bound) continue;
            // The count is read back from m.message.last_term_count after this call. Because the
            // bound is strict, 23 "<h1>" does not fire the first row, but 24 does.
            test_phrase_counted(m, r.term, 20, 20);
            if (m.message.last_term_count > r.count_bound) fire(m, 2400, r.line);
        }
    }

    if (subject.size() > 55) fire(m, 160, "Subject over 55 characters / 160");
}

}  // namespace qf
