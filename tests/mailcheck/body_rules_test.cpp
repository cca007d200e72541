// The check's own body rules: each row at and next to its bound, on a neutral message that
// fires nothing but the four information lines.
#include "mailcheck/body_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/program_state.h"
#include "mailcheck/message_texts.h"
#include "support/fakes.h"
#include "support/log_capture.h"

namespace qf {
namespace {

using Setup = std::function<void(Main&, BodyRuleInputs&)>;

// One row of the table: its setup runs on top of neutral(), and the row passes when run_body_rules
// changes spam_index by exactly delta and logs exactly lines, once the information and counted
// lines are dropped.
struct Case {
    const char* name;
    // Runs after neutral(), so a row only changes the fields its rule reads; all() joins several
    // steps into one.
    Setup setup;
    // The change of spam_index measured from just before run_body_rules. Rules that lower the
    // score make it negative: in text_9000_adds_up, seven rules add up to -100 - 250 - 250 - 500 -
    // 300 - 300 - 300 = -2000.
    int32_t delta;
    std::vector<std::string> lines;  // fired rules' lines, in order
};

// Builds exactly n bytes by repeating the 12-byte "plain words " and cutting the result. For
// example, filler(30) grows to three repeats (36 bytes) and keeps the first 30, so it ends in
// "plain ". filler(0) never enters the loop and returns an empty string.
std::string filler(size_t n) {
    std::string s;
    while (s.size() < n) s += "plain words ";
    // Every byte is ASCII, so the byte lengths the rules compare equal the character counts the
    // rows name.
    return s.substr(0, n);
}

// A message that no rule fires on.
void neutral(Main& m, BodyRuleInputs& in) {
    auto& msg = m.message;
    in = BodyRuleInputs{};
    // reply_to stays empty here; reply_to_empty shows that a From unlike it still fires nothing
    // while reply_to is empty.
    in.from_address = "a@example.test";
    // Has no "." or "*" and is far under the 56 characters at which long_subject_56 fires the
    // subject rule.
    msg.message_subject = "hello";
    // 100 bytes lies between the bounds the rows probe: at least 35 (alt_35 fires nothing) and not
    // over 250 (text_250_after_trimming fires nothing).
    msg.message_altbody = filler(100);
    // Not empty, so the "No body" rule stays off; the no_body row clears it.
    msg.message_body = filler(40);
    // The information test reads this 40 back as the HTML body length.
    msg.message_text = filler(40);
    msg.message_nohtml = filler(40);
    // Rows that search the raw text replace this whole string through raw().
    msg.message_raw = "Received: from relay\r\n\r\n" + filler(40);
    // Above the 3000-byte bound: zip_under_3k at 2999 fires the ZIP rule and zip_at_3k at 3000
    // does not.
    msg.message_size = 5000;
    // Zero keeps every whack-URL rule off; whack() sets it to 1.
    msg.whack_url = 0;
}

// Each helper captures its argument by value and overwrites one field, so the Setup stays valid
// after the string it was made from is gone.
Setup raw(const std::string& r) {
    return [r](Main& m, BodyRuleInputs&) { m.message.message_raw = r; };
}
Setup alt(const std::string& a) {
    return [a](Main& m, BodyRuleInputs&) { m.message.message_altbody = a; };
}
Setup nohtml(const std::string& s) {
    return [s](Main& m, BodyRuleInputs&) { m.message.message_nohtml = s; };
}
Setup text(const std::string& s) {
    return [s](Main& m, BodyRuleInputs&) { m.message.message_text = s; };
}
Setup subject(const std::string& s) {
    return [s](Main& m, BodyRuleInputs&) { m.message.message_subject = s; };
}
// The rows use 1 where the expected line says HTML only, and 2 for the multi-part rules and for
// rule 38.
Setup format(int16_t f) {
    return [f](Main&, BodyRuleInputs& in) { in.message_bodyformat = f; };
}
Setup whack() {
    return [](Main& m, BodyRuleInputs&) { m.message.whack_url = 1; };
}
// Steps run in the order given, so a later step overwrites an earlier one;
// pharma_without_blank_before_new relies on this to replace the subject that pharma() set.
Setup all(std::vector<Setup> steps) {
    return [steps](Main& m, BodyRuleInputs& in) {
        for (const auto& s : steps) s(m, in);
    };
}

// Kept in one place because many rows fire this rule beside their own whenever altbody ends up
// under 35 bytes.
const char* const kAltUnder35 = "AltBody was under 35 characters / 350";
// The line of rule 38; each pharma row below expects it first, ahead of the counted pharma rules.
const char* const kPharma38 =
    "found news and 6.00.2800.1106 and DTD HTML 4.0 - possible pharma spam - 380 points";

std::vector<Case> cases() {
    // text_250_after_trimming puts these blanks on both sides. That makes 254 bytes in all, yet
    // nothing fires, so altbody is measured after trimming. In the same way, five blanks alone
    // count as an empty altbody.
    const std::string pad = "  ";
    // Searched texts mostly begin with "x" or "x ": outlook_express_token_at_start and
    // vegas_888_at_the_very_start show that a token at the very start is not found. Thread-Index
    // at the very start, however, fires even with 'A' behind it. The Reply-To comparison is
    // case-sensitive, and the viagra and rolex rows depend on letter case. An HTML-only body
    // (format 1) silences the 'best regards' and '*' subject rules.
    std::vector<Case> c = {
        {"reply_to_differs",
         [](Main&, BodyRuleInputs& in) { in.reply_to = "b@example.test"; },
         350,
         {"From and Reply to are different / 350"}},
        {"reply_to_differs_only_in_case",
         [](Main&, BodyRuleInputs& in) { in.reply_to = "A@example.test"; },
         350,
         {"From and Reply to are different / 350"}},
        {"reply_to_same", [](Main&, BodyRuleInputs& in) { in.reply_to = "a@example.test"; }, 0, {}},
        {"reply_to_empty", [](Main&, BodyRuleInputs& in) { in.from_address = "x"; }, 0, {}},
        {"no_body", [](Main& m, BodyRuleInputs&) { m.message.message_body.clear(); }, 200, {"No body / 200"}},
        {"text_250_after_trimming", alt(pad + filler(250) + pad), 0, {}},
        {"text_251", alt(filler(251)), -100, {"Text content over 250 bytes - / -100"}},
        {"text_501",
         alt(filler(501)),
         -350,
         {"Text content over 250 bytes - / -100", "Text content over 500 bytes - / -250"}},
        {"text_9000_adds_up",
         alt(filler(9000)),
         -2000,
         {"Text content over 250 bytes - / -100", "Text content over 500 bytes - / -250",
          "Text content over 1k - / -250", "Text content over 2k - / -500", "Text content over 4k - / -300",
          "Text content over 6k - / -300", "Text content over 8k - / -300"}},
        {"multipart_empty_alt",
         all({format(2), alt("")}),
         950,
         {"Multi-part but no alt-body (or at least under 5 characters) / 300",
          "Multi-part but no alt-body (or at least under 10 characters) / 300", kAltUnder35}},
        {"multipart_alt_of_5_blanks_trims_to_0",
         all({format(2), alt("     ")}),
         950,
         {"Multi-part but no alt-body (or at least under 5 characters) / 300",
          "Multi-part but no alt-body (or at least under 10 characters) / 300", kAltUnder35}},
        {"multipart_alt_5",
         all({format(2), alt("abcde")}),
         650,
         {"Multi-part but no alt-body (or at least under 10 characters) / 300", kAltUnder35}},
        {"multipart_alt_10", all({format(2), alt("abcdefghij")}), 350, {kAltUnder35}},
        {"alt_longer_than_html",
         all({format(2), alt(filler(200)), text(filler(50))}),
         300,
         {"AltBody was longer than HTML Body / 300"}},
        {"alt_longer_but_html_of_10", all({format(2), alt(filler(200)), text(filler(10))}), 0, {}},
        {"alt_34_with_blanks", alt(std::string(34, ' ')), 350, {kAltUnder35}},
        {"alt_35", alt(filler(35)), 0, {}},
        {"html_only", format(1), 350, {"Body format HTML only / 350"}},
        {"html_only_109_with_image",
         all({format(1), text("<img SRC=CID:x>" + filler(94))}),
         1700,
         {"Body format HTML only / 350",
          "Included HTML only, under 110 characters and included image - 1350"}},
        {"html_only_109_with_quoted_image",
         all({format(1), text("<img src=\"cid:x\">" + filler(92))}),
         1700,
         {"Body format HTML only / 350",
          "Included HTML only, under 110 characters and included image - 1350"}},
        {"html_only_110_with_image",
         all({format(1), text("<img SRC=CID:x>" + filler(95))}),
         350,
         {"Body format HTML only / 350"}},
        {"outlook_express_tokens",
         raw("x <DIV><FONT Arial size= 6.00.2900.3059 X-Mailer: Microsoft Outlook Express 6.00.2900.3028"),
         2900,
         {"probable penis spam - 2900 points"}},
        {"outlook_express_token_at_start",
         raw("<DIV><FONT Arial size= 6.00.2900.3059 X-Mailer: Microsoft Outlook Express 6.00.2900.3028"),
         0,
         {}},
        {"stock_tokens_any_case",
         raw("x Company: Current Price: BUY: stock: "),
         2600,
         {"probable stock spam - 2600 points"}},
        {"stock_token_missing", raw("x Company: Current Price: stock: "), 0, {}},
        {"vegas", raw("x $888 in vegas"), 450, {"probable vegas $888 spam - 450 points"}},
        {"vegas_888_at_the_very_start", raw("$888 in vegas $888"), 0, {}},
        {"stock_news",
         raw("x company: current price: news release trading"),
         2600,
         {"probable stock spam - 2600 points"}},
        {"thread_index_bogus",
         raw("x\r\nThread-Index: BcD\r\n"),
         1000,
         {"Thread-Index: wasn't followed by 'A' - looks bogus: 1000 points"}},
        {"thread_index_with_a", raw("x\r\nThread-Index: AcD\r\n"), 0, {}},
        {"thread_index_a_at_the_very_start",
         raw("Thread-Index: AcD\r\n"),
         1000,
         {"Thread-Index: wasn't followed by 'A' - looks bogus: 1000 points"}},
        {"no_thread_index", raw("x\r\n"), 0, {}},
        {"refi", raw("x fixed : variable : interest only :"), 2600, {"refi spam - 2600 points"}},
        {"zip_under_3k",
         all({raw("x Content-Type: application/zip; name=a"),
              [](Main& m, BodyRuleInputs&) { m.message.message_size = 2999; }}),
         550,
         {"Under 3k message with ZIP - 550 points"}},
        {"zip_at_3k",
         all({raw("x Content-Type: application/zip; name=a"),
              [](Main& m, BodyRuleInputs&) { m.message.message_size = 3000; }}),
         0,
         {}},
        {"pdf_thunderbird",
         all({alt("abcd"), raw("x Thunderbird 1.5.0.12 (Windows/20070509) Content-Type: application/pdf;")}),
         2950,
         {kAltUnder35, "PDF attachment spam - 2600 points"}},
        {"pdf_thunderbird_alt_5",
         all({alt("abcde"), raw("x Thunderbird 1.5.0.12 (Windows/20070509) Content-Type: application/pdf;")}),
         350,
         {kAltUnder35}},
        {"pdf_base64_under_45k",
         all({alt(""), raw("x JVBERi0xLjQ" + filler(44000))}),
         950,
         {kAltUnder35, "pdf detected - under 45k - under 5 character body - 600 points"}},
        {"pdf_base64_at_45k", all({alt(""), raw("x JVBERi0xLjQ" + filler(45000 - 13))}), 350, {kAltUnder35}},
        {"refi_nohtml", nohtml("x 5% with us at example.com Take"), 2600, {"refi spam - 2600 points"}},
        {"viagra_prices",
         nohtml("x from 3 from 1 5 $ , , , , ,"),
         2600,
         {"probable viagra spam - 2600 points"}},
        {"viagra_prices_in_capitals", nohtml("x FROM 3 from 1 5 $ , , , , ,"), 0, {}},
        {"viagra_words",
         nohtml("x VALLIUM BIEN CIALIS VIAGRA "),
         2600,
         {"probable viagra spam - 2600 points"}},
        {"viagra_words_small", nohtml("x vallium bien cialis viagra "), 0, {}},
        {"viagra_fragments",
         nohtml("x VAL AMB VIA CIA VIAGRA "),
         2600,
         {"probable viagra spam - 2600 points"}},
        {"rolex",
         text("xFERRARI CARTIER TIFFANY & CO BOTTLING "),
         2600,
         {"probable rolex tiffany & co spam - 2600 points"}},
        {"rolex_small", text("xferrari cartier tiffany & co bottling "), 0, {}},
        {"regards_dot",
         all({text("Best Regards, me"), subject("re.")}),
         300,
         {"bodyformat0 + 'best regards' found with . in subject - 300"}},
        {"regards_dot_html",
         all({format(1), text("Best Regards, me"), subject("re.")}),
         350,
         {"Body format HTML only / 350"}},
        {"regards_dot_whack",
         all({text("Best Regards, me"), subject("re."), whack()}),
         1300,
         {"bodyformat0 + 'best regards' found with . in subject - 300",
          "...and weird URL was present... - 800", "bodyformat0 + '.' in subject + whackurl - 200"}},
        {"regards_star_whack",
         all({text("best regards, me"), subject("*hi"), whack()}),
         1150,
         {"bodyformat0 + 'best regards' found with * in subject - 400",
          "...and weird URL was present... - 380", "bodyformat0 + whack url + * in subject - 370 points"}},
        {"commas_whack",
         all({text("hi,, there"), subject("a.b"), whack()}),
         850,
         {"bodyformat0 + whack url + ',,' and '.' in subject - 650 points",
          "bodyformat0 + '.' in subject + whackurl - 200"}},
        {"smiley_whack",
         all({text("hi :) there"), subject("a.b"), whack()}),
         550,
         {"bodyformat0 + whack url + ':)' and '.' in subject - 350 points",
          "bodyformat0 + '.' in subject + whackurl - 200"}},
        {"smiley_without_whack", all({text("hi :) there"), subject("a.b")}), 0, {}},
        {"star_whack_html", all({subject("*"), whack(), format(1)}), 350, {"Body format HTML only / 350"}},
        {"teenie_pink",
         all({subject("a.b"), whack(), text("ie pi nk sn es sc ge co")}),
         1000,
         {"bodyformat0 + '.' in subject + whackurl - 200", "whack URL - teeenie pink - 800"}},
        {"teenie_pink_one_missing",
         all({subject("a.b"), whack(), text("ie pi nk sn es sc")}),
         200,
         {"bodyformat0 + '.' in subject + whackurl - 200"}},
        {"teenie_pink_without_rule_36", all({whack(), text("ie pi nk sn es sc ge co")}), 0, {}},
        {"move_archive",
         all({subject("a.b"), whack(), text("t mo e ar l te s! Th")}),
         1000,
         {"bodyformat0 + '.' in subject + whackurl - 200", "whack URL - move archive - 800"}},
        {"crazy",
         all({subject("a.b"), whack(), text("y cu g te s fu s ga")}),
         1000,
         {"bodyformat0 + '.' in subject + whackurl - 200", "whack URL - crazy cum spam - 800"}},
        {"hott",
         all({subject("a.b"), whack(), text("tt a t am y of l as")}),
         900,
         {"bodyformat0 + '.' in subject + whackurl - 200", "whack URL - hott and sweet spam - 700"}},
        {"illegal",
         all({subject("a.b"), whack(), text("l and ra w be t an y fu")}),
         900,
         {"bodyformat0 + '.' in subject + whackurl - 200", "whack URL - illegal and raw spam - 700"}},
        {"insane",
         all({subject("a.b"), whack(), text("g bu t ab t il y fe")}),
         900,
         {"bodyformat0 + '.' in subject + whackurl - 200", "whack URL - insane girls spam - 700"}},
        {"victim", all({whack(), text("k ma c ca y fu r an")}), 900, {"whack URL - victim spam - 900"}},
        {"victim_without_whack", text("k ma c ca y fu r an"), 0, {}},
        {"long_subject_55", subject(std::string(55, 's')), 0, {}},
        {"long_subject_56", subject(std::string(56, 's')), 160, {"Subject over 55 characters / 160"}},
    };
    // Rule 38 and its counted rules: a multi-part message whose search text holds the two marks.
    auto pharma = [](int h1s, size_t text_len) {
        // Builds rule 38's message: body format 2, a subject with "news" after a blank, and a
        // 100-byte altbody. message_text is made of the two marks, then h1s "<h1>" tags, then
        // filler up to exactly text_len bytes. text_len must be at least 41 + 4 × h1s.
        return all(
            {format(2), subject("your news"), alt(filler(100)), [h1s, text_len](Main& m, BodyRuleInputs&) {
                 // 41 bytes: the two marks named in rule 38's line, each with a blank after it.
                 std::string t = "DTD HTML 4.0 Transitional 6.00.2800.1106 ";
                 // Each tag adds 4 bytes, so 24 tags bring the text to 137 bytes before filler.
                 for (int i = 0; i < h1s; ++i) t += "<h1>";
                 // Pads message_text to exactly text_len bytes: for pharma(24, 1449), 137 + 1312 =
                 // 1449, one under the 1450 in the <h1> rule's line.
                 m.message.message_text = t + filler(text_len - t.size());
                 // Replaces neutral()'s 40-byte text with a single byte.
                 m.message.message_nohtml = "x";
             }});
    };
    // 24 tags is over 23 and 1449 is under 1450, so the <h1> rule adds 2400 on top of rule 38's
    // 380; the other 20 comes from lines the filter drops.
    c.push_back(
        {"pharma_24_h1",
         pharma(24, 1449),
         380 + 20 + 2400,
         {kPharma38, "body type 2 and under 1450 and over 23 <h1>'s found - pharma spam / 2400 points"}});
    // 23 tags is not over 23, so the 400 is rule 38's 380 plus the same filtered 20, and no <h1>
    // line is logged.
    c.push_back({"pharma_23_h1", pharma(23, 1449), 400, {kPharma38}});
    // Too long for the <h1> and <div> rules; the span rules count nothing.
    c.push_back({"pharma_24_h1_text_1450", pharma(24, 1450), 380, {kPharma38}});
    // "renew" holds "new" with no blank before it, so rule 38 does not fire. Neither the filtered
    // 20 nor the <h1> rule fires without it, and the whole delta is 0.
    c.push_back({"pharma_without_blank_before_new", all({pharma(24, 1449), subject("renew")}), 0, {}});
    // Sets spam_index to 2900 in advance, which meets the counted gate of 2 × 1450. Rule 38 still
    // adds its 380, but neither the filtered 20 nor the <h1> rule adds anything, and the delta is
    // measured from this starting value.
    c.push_back({"pharma_over_the_counted_gate",
                 all({pharma(24, 1449), [](Main& m, BodyRuleInputs&) { m.message.spam_index = 2900; }}),
                 380,
                 {kPharma38}});
    // Replaces pharma's text with 41 + 41 × 21 = 902 bytes and no <h1>. That is under both 2650
    // and 4000, and 41 spans are over both 25 and 39, so both span rules fire, each with its own
    // filtered 20.
    c.push_back(
        {"pharma_spans",
         all({pharma(0, 100),
              [](Main& m, BodyRuleInputs&) {
                  std::string t = "DTD HTML 4.0 Transitional 6.00.2800.1106 ";
                  // Each "<span style=x></span>" is 21 bytes long.
                  for (int i = 0; i < 41; ++i) t += "<span style=x></span>";
                  // No filler, so the text is exactly 902 bytes.
                  m.message.message_text = t;
              }}),
         // The last counted rule meets the counted gate (5220 >= 2 x 1450) and counts nothing.
         380 + 20 + 2400 + 20 + 2400,
         {kPharma38, "body type 2 and under 2650 and over 25 span style= found - pharma spam / 2400 points",
          "body type 2 and under 4000 and over 39 span style= found - pharma spam / 2400 points"}});
    // The 41-byte marks plus 41 closing tags of 7 bytes make 328 bytes, with no "span style=" in
    // them. Only the rule for over 40 tags under 3000 bytes fires.
    c.push_back({"pharma_closing_spans",
                 all({pharma(0, 100),
                      [](Main& m, BodyRuleInputs&) {
                          std::string t = "DTD HTML 4.0 Transitional 6.00.2800.1106 ";
                          // 7 bytes each, 287 bytes in all.
                          for (int i = 0; i < 41; ++i) t += "</span>";
                          m.message.message_text = t;
                      }}),
                 380 + 20 + 2400,
                 {kPharma38,
                  "body type 2 and under 3000 and over 40 span style= found - pharma spam / 2400 points"}});
    return c;
}

// Limits a row's lines to those of the fired rules. It drops the four information lines, every
// "Found: " line and the discount line, matching each by its start.
bool is_info_or_counted_line(const std::string& l) {
    // rfind starting at 0 can only match at position 0, so this tests for a prefix without
    // scanning the rest of the line.
    for (const char* head : {"Body Format: ", "Altbody length: ", "HTML Body length: ",
                             "RAW Message Length: ", "Found: ", "Some points on last term discounted"})
        if (l.rfind(head, 0) == 0) return true;
    return false;
}

// All rows run inside one test; SCOPED_TRACE names the row in any failure.
TEST(BodyRulesTest, EachRuleAtAndNextToItsBound) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh TestMain and log, so no score or line carries over from the row
        // before.
        test::TestMain t;
        Main& m = t.m;
        test::LogCapture log(m);
        BodyRuleInputs in;
        // neutral() runs first and the row's setup second, so the row's values win.
        neutral(m, in);
        c.setup(m, in);
        // Built after the setup, so the search text reflects the row's own fields.
        fill_search_text(m);
        // Drops whatever the setup and the search-text step logged; only the rules' lines remain.
        log.clear();
        // Read after the setup, so a starting score such as the 2900 in
        // pharma_over_the_counted_gate is not counted in the delta.
        const int32_t before = m.message.spam_index;
        run_body_rules(m, in);
        std::vector<std::string> fired;
        for (const auto& l : log.lines())
            if (!is_info_or_counted_line(l)) fired.push_back(l);
        // Compared as vectors, so the fired lines must match in order as well as in content.
        EXPECT_EQ(fired, c.lines);
        EXPECT_EQ(m.message.spam_index - before, c.delta);
    }
}

// Checks the four information lines that come first in every run of the rules.
TEST(BodyRulesTest, InformationLinesGiveTheLengths) {
    test::TestMain t;
    Main& m = t.m;
    test::LogCapture log(m);
    BodyRuleInputs in;
    neutral(m, in);
    // Read back as "Body Format: 2".
    in.message_bodyformat = 2;
    // Two bytes plus 98 of filler make the 100 bytes reported.
    m.message.message_altbody = "\xC3\xA4" + filler(98);  // lengths are bytes
    fill_search_text(m);
    log.clear();
    run_body_rules(m, in);
    const auto lines = log.lines();
    // Makes sure there are at least four lines before the slice below takes them.
    ASSERT_GE(lines.size(), 4u);
    // The raw length is taken from message_raw itself, so it follows whatever neutral() built.
    EXPECT_EQ(
        std::vector<std::string>(lines.begin(), lines.begin() + 4),
        (std::vector<std::string>{"Body Format: 2", "Altbody length: 100", "HTML Body length: 40",
                                  "RAW Message Length: " + std::to_string(m.message.message_raw.size())}));
}

}  // namespace
}  // namespace qf
