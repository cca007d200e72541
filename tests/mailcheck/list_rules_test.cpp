// The user's lists, the mitigating phrases and the recipient and attachment rules at their places
// in the scoring chain, on small messages: what each adds, what it logs and where.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "check_rig.h"
#include "core/numbered_lists.h"
#include "core/program_state.h"
#include "mailcheck/message_texts.h"
#include "mailcheck/scoring_chain.h"
#include "platform/settings_store.h"
#include "scoring/known_lists.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using Lines = std::vector<std::string>;

// The chain logs this line when a known sender or recipient ends it; the known-sender test expects
// it exactly once for a known message, and as the very last line of the log.
constexpr const char* kNotFiltered =
    "Message not filtered - sender / recipient on whitelist (or other previously logged reason)";
// Each pass over the known senders is framed by this line and kExiting. A full run shows two
// framed passes: the sender pass first, then the recipient pass. The lines are compared whole, so
// the logged time must come out the same in every run of the fixture.
constexpr const char* kEntering = "time entering search_known_senders: 36000";
constexpr const char* kExiting = "time exiting search_known_senders: 36000";

// The line logged for a known-sender entry that is passed over. The cases show it for entries of
// four characters and, in the recipient pass only, for entries found in the user's own address.
std::string ignored_sender(const std::string& e) {
    return "Ignored known sender " + e + " would trip for own e-mail address or too short";
}
// The bad-sender counterpart of ignored_sender. The cases log it for entries of five characters or
// fewer and for entries found in the user's own address, once for the address and once for the
// From text.
std::string ignored_bad_sender(const std::string& e) {
    return "Ignored bad sender " + e + " would trip for own e-mail address or too short";
}

// The `n` lines after the `nth` (1 = first) line equal to `anchor`; fewer at the end of the log.
Lines after(const Lines& lines, const std::string& anchor, size_t n, int nth = 1) {
    // The search starts at the beginning. Each later round starts one past the previous hit, so
    // nth = 2 lands on the second copy of the anchor, not on the first one again.
    auto it = lines.begin();
    for (int k = 0; k < nth; ++k) {
        it = std::find(k == 0 ? it : it + 1, lines.end(), anchor);
        // A missing anchor yields a single marker line instead of an empty vector. An expectation
        // of zero lines then still fails and shows which anchor was absent, so every anchor a test
        // names must be logged even when its list is empty.
        if (it == lines.end()) return {"<no line: " + anchor + ">"};
    }
    ++it;
    // The count is clamped to the lines that remain. Example: with 3 lines after the anchor and n
    // = 5, three lines come back, and the comparison with a longer expected vector fails on size
    // rather than reading past the end.
    return Lines(it, it + static_cast<std::ptrdiff_t>(std::min<size_t>(n, lines.end() - it)));
}

// The lines after `from` up to (not including) the first one that begins with `to`.
Lines between(const Lines& lines, const std::string& from, const std::string& to) {
    // Only the first exact copy of `from` counts as the start.
    auto b = std::find(lines.begin(), lines.end(), from);
    if (b == lines.end()) return {"<no line: " + from + ">"};
    ++b;
    // The end is a prefix match, so anchors that end in a number or a timing can be given by their
    // fixed start. With no such line, the slice runs to the end of the log. When `from` equals
    // `to`, the search begins past `from` and stops at its next copy, which cuts out exactly one
    // call's lines.
    auto e = std::find_if(b, lines.end(), [&](const std::string& l) { return l.starts_with(to); });
    return Lines(b, e);
}

// This counts whole-line matches only; a line that merely contains `line` is not counted.
int count(const Lines& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Each test gets a fresh TestMain, log capture, temporary settings file and scoring context, so
// nothing carries over between tests. Within one test, the cases share all of them.
class ListRulesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m.store = &store;
        auto& msg = m.message;
        msg.message_from = "Sender <sender@example.test>";
        msg.message_subject = "hello";
        body("<p>Hello there, a plain note.</p>");
        msg.message_header = "Received: from relay\r\nSubject: hello\r\n";
        msg.message_size = 5000;
        // The check is set to have started half a second before the rig's clock reading. The
        // recipient tests anchor at "Elapsed After Subject and Sender Check: 0.5", which depends
        // on this offset.
        msg.check_start_time = t.clock.timer() - 0.5;
        m.account.users_email = "me@home.test";
        // The report title and the two recovery values give the chain something to recognise. The
        // own-report test and the mitigating "report title" case both rely on this title.
        m.info.report_title = "Quillfen Spam Report 7Kq2";
        m.info.recovered_marker = "k3j9x0q7w2m5z8p1";
        m.info.recovered_by_value = "recovered.abcdef0123456789";
        // This matches the address inside message_from, so the sender rules see the same sender in
        // both texts.
        ctx.from_address = "sender@example.test";
    }

    // All body forms are derived from the one HTML string, so the body rules, the text rules and
    // the raw-message rules see the same content. message_raw always gets the fixed base header,
    // whatever message_header holds.
    void body(const std::string& html, const std::string& plain = "") {
        auto& msg = m.message;
        msg.message_body = html;
        msg.message_text = make_message_text(html);
        msg.message_nohtml = finish_nohtml(html);
        msg.message_altbody = plain;
        msg.message_raw = "Received: from relay\r\nSubject: hello\r\n\r\n" + html;
    }

    // A list as the editors leave it (KnownSenders with its end marker).
    void set_list(NumberedList list, const std::vector<std::string>& entries) {
        ASSERT_TRUE(write_numbered_list(store, list, entries));
    }
    // Unlike set_list, this writes raw keys straight into the list's settings section. Tests can
    // therefore place free slots, end markers and gaps between keys exactly where they want them.
    void put_keys(NumberedList list, const std::map<int, std::string>& keys) {
        ASSERT_TRUE(store.update([&](SettingsData& d) {
            for (const auto& [k, v] : keys) d.set(list_section(list), std::to_string(k), v);
        }));
    }

    // Every call restarts from start_score with the purge flag cleared and an empty log. The
    // returned lines therefore belong to this run alone. ctx is not reset, so each case must set
    // every context field it relies on, and all others keep their values from earlier runs.
    Lines run() {
        fill_search_text(m);
        m.message.spam_index = start_score;
        m.message.purge_flag = false;
        log.clear();
        run_scoring_chain(m, ctx);
        return log.lines();
    }

    // Members are built in declaration order. m refers into t, the log capture needs m, and the
    // store needs dir, so this order must be kept.
    test::TestMain t;
    Main& m = t.m;
    test::LogCapture log{m};
    test::TempDir dir;
    SettingsStore store{dir.file("settings.ini")};
    ScoringContext ctx;
    // The spam index each run starts from. The bad-phrase test moves it to 3624 and 3625 to sit
    // just under and at the level its cases call the stop level.
    int32_t start_score = 0;
};

// ---- known senders --------------------------------------------------------------------------

TEST_F(ListRulesTest, KnownSenderOrRecipientEndsTheChain) {
    // One case per matching rule: the list content, the sender and the recipients, whether the
    // message counts as known, and the exact framed log lines.
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::string from;
        std::vector<Recipient> to;
        std::vector<Recipient> cc;
        bool known;
        Lines lines;  // from the first "time entering" to the second "time exiting"
    };
    // This puts the user's own address among the recipients, so entries from the own domain are
    // tested against the recipient pass as well.
    const std::vector<Recipient> to_me = {{"me@home.test", "Me"}};
    const Case cases[] = {
        {"sender's address, any case",
         {"FRIEND@Example.test"},
         "friend@example.test",
         to_me,
         {},
         true,
         {kEntering, "Known Sender / Recipient: FRIEND@Example.test", kExiting, kEntering, kExiting}},
        {"a domain matches every address that holds it",
         {"example.test"},
         "a@mail.example.test",
         {},
         {},
         true,
         {kEntering, "Known Sender / Recipient: example.test", kExiting, kEntering, kExiting}},
        {"5 characters count, 4 are ignored on every call",
         {"b.cde", "x.yz"},
         "a@b.cde",
         to_me,
         {},
         true,
         {kEntering, "Known Sender / Recipient: b.cde", ignored_sender("x.yz"), kExiting, kEntering,
          ignored_sender("x.yz"), kExiting}},
        {"4 characters never match",
         {"b.cd"},
         "a@b.cd",
         to_me,
         {},
         false,
         {kEntering, ignored_sender("b.cd"), kExiting, kEntering, ignored_sender("b.cd"), kExiting}},
        {"every matching entry is logged",
         {"friend", "nobody.test", "example.test"},
         "friend@example.test",
         {},
         {},
         true,
         {kEntering, "Known Sender / Recipient: friend", "Known Sender / Recipient: example.test", kExiting,
          kEntering, kExiting}},
        {"own domain counts for the sender",
         {"home.test"},
         "boss@home.test",
         to_me,
         {},
         true,
         {kEntering, "Known Sender / Recipient: home.test", kExiting, kEntering, ignored_sender("home.test"),
          kExiting}},
        {"own domain does not count for the recipients",
         {"home.test"},
         "spammer@else.test",
         to_me,
         {},
         false,
         {kEntering, kExiting, kEntering, ignored_sender("home.test"), kExiting}},
        {"a recipient's address",
         {"list@lists.test"},
         "x@else.test",
         {{"me@home.test", ""}},
         {{"list@lists.test", "The List"}},
         true,
         {kEntering, kExiting, kEntering, "Known Sender / Recipient: list@lists.test", kExiting}},
        {"a recipient's display name",
         {"Project Team"},
         "x@else.test",
         {{"team@work.test", "project team"}},
         {},
         true,
         {kEntering, kExiting, kEntering, "Known Sender / Recipient: Project Team", kExiting}},
        {"no sender, no recipients: nothing is looked at",
         {"b.cd", "example.test"},
         "",
         {},
         {},
         false,
         {kEntering, kExiting, kEntering, kExiting}},
    };
    // All cases share one fixture. set_list rewrites the whole list each time, and the sender and
    // both recipient lists are set explicitly so earlier cases cannot leak in.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_list(NumberedList::known_senders, c.entries);
        ctx.from_address = c.from;
        ctx.to_recipients = c.to;
        ctx.cc_recipients = c.cc;
        const Lines lines = run();
        // A known sender or recipient ends the chain unfiltered, and any other message is
        // filtered.
        EXPECT_EQ(ctx.filtered, !c.known);
        EXPECT_EQ(count(lines, kNotFiltered), c.known ? 1 : 0);
        // The comparison starts at the first entering line and takes as many lines as the case
        // expects, clamped to the end of the log. A log that stops early then fails by size
        // instead of reading past the end.
        const auto first = std::find(lines.begin(), lines.end(), kEntering);
        ASSERT_NE(first, lines.end());
        EXPECT_EQ(Lines(first, first + static_cast<std::ptrdiff_t>(
                                           std::min(c.lines.size(), size_t(lines.end() - first)))),
                  c.lines);
        // The not-filtered line comes last, so nothing else is scored after a known sender or
        // recipient is found.
        if (c.known) {
            EXPECT_EQ(lines.back(), kNotFiltered);
        }
    }
}

TEST_F(ListRulesTest, KnownSendersAreReadUpToTheEndMarkerOrAMissingKeyAndSkipFreeSlots) {
    struct Case {
        const char* name;
        std::map<int, std::string> keys;
        std::string from;
        bool known;
    };
    // Per the case names, key 1 holds a free slot and key 3 the end marker. Reading goes on past
    // the free slot and stops at the marker, so third.test is never seen.
    const std::map<int, std::string> marked = {
        {0, "first.test"}, {1, "0"}, {2, "second.test"}, {3, "!zz"}, {4, "third.test"}};
    const Case cases[] = {
        {"before a free slot", marked, "a@first.test", true},
        {"after a free slot", marked, "a@second.test", true},
        {"behind the end marker", marked, "a@third.test", false},
        {"a free slot is no entry", marked, "0", false},
        {"behind a missing key", {{0, "first.test"}, {2, "second.test"}}, "a@second.test", false},
        {"far beyond the editors' last key",
         [] {
             // Keys 0 to 3500 are all present, and the last is overwritten with late.test. Finding
             // it shows the reader stops at a missing key or the end marker, not at some fixed
             // count below 3500.
             std::map<int, std::string> k;
             for (int i = 0; i <= 3500; ++i) k[i] = "filler" + std::to_string(i) + ".test";
             k[3500] = "late.test";
             return k;
         }(),
         "a@late.test", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole section is removed before each case, so keys from a larger earlier map cannot
        // remain behind a shorter one.
        store.delete_setting(list_section(NumberedList::known_senders));
        put_keys(NumberedList::known_senders, c.keys);
        ctx.from_address = c.from;
        run();
        EXPECT_EQ(ctx.filtered, !c.known);
    }
}

TEST_F(ListRulesTest, SendersOverrideLetsBadPhrasesAndAttachmentsScoreBeforeAKnownSenderEndsTheChain) {
    // The sender is known, so the chain always ends early. Only with senders_override do the bad
    // phrases and the attachments get to score before that end.
    set_list(NumberedList::known_senders, {"sender@example.test"});
    set_list(NumberedList::known_bad_phrases, {"zqx cheap meds"});
    body("<p>Buy zqx cheap meds here.</p>");
    m.settings.block_attach = true;
    ctx.parser_attachment_count = 2;
    ctx.attachment_names = {"invoice.exe", "notes.txt"};
    struct Case {
        bool override_on;
        int32_t score;
        bool purge;
    };
    // With the override on, the score is 10000 for the phrase plus 20000 for invoice.exe;
    // notes.txt adds nothing. With it off, the known sender ends the chain before either rule, so
    // the score stays 0 and nothing is marked for purging.
    for (const Case& c : {Case{true, 10000 + 20000, true}, Case{false, 0, false}}) {
        SCOPED_TRACE(c.override_on);
        m.settings.senders_override = c.override_on;
        const Lines lines = run();
        EXPECT_FALSE(ctx.filtered);
        EXPECT_EQ(m.message.spam_index, c.score);
        EXPECT_EQ(m.message.purge_flag, c.purge);
        // These are the six lines right after the early-processing heading: the phrase heading,
        // its find and purge mark, then each attachment in order, each evil one flagged straight
        // after its own line.
        const Lines early = after(lines, "Processing Bad Phrases and Attachment Checking First", 6);
        if (c.override_on) {
            EXPECT_EQ(early,
                      (Lines{"Checking Known Bad Phrases", "Found: zqx cheap meds / 10000",
                             "Single item over 1500 - qualified for purging", "Attachment: invoice.exe",
                             "Evil attachment: invoice.exe", "Attachment: notes.txt"}));
        } else {
            EXPECT_EQ(count(lines, "Checking Known Bad Phrases"), 0);
        }
    }
}

TEST_F(ListRulesTest, TheOwnReportKeepsScoreZeroEvenWithBadPhrasesFirst) {
    set_list(NumberedList::known_bad_phrases, {"spam report"});
    m.settings.senders_override = true;
    // The subject carries the configured report title, which makes the chain treat the message as
    // the program's own report.
    m.message.message_header = "Subject: Quillfen Spam Report 7Kq2\r\n";
    body("Quillfen Spam Report 7Kq2 caught these");
    run();
    EXPECT_TRUE(ctx.is_report);
    // The case shows the early phrase's points gone from the score at the end while its purge mark
    // survives: the two are not reset together.
    EXPECT_EQ(m.message.spam_index, 0);
    EXPECT_TRUE(m.message.purge_flag) << "the early phrase's purge mark stays";
}

// ---- known phrases --------------------------------------------------------------------------

TEST_F(ListRulesTest, KnownPhrasesGoThroughTheBodyAndTheHeaderTestPhraseByPhrase) {
    struct Case {
        const char* name;
        std::vector<std::string> good, bad;
        std::string html, header;
        Lines good_lines, bad_lines;  // after "Checking Known Good/Bad Phrases"
        bool purge;
    };
    const Case cases[] = {
        {"a good phrase of 4 characters counts",
         {"qzxv"},
         {},
         "<p>note qzxv</p>",
         "Subject: hello\r\n",
         {"Found: qzxv / -100000"},
         {},
         false},
        {"a good phrase of 3 characters is passed over",
         {"qzx"},
         {},
         "<p>note qzx</p>",
         "Subject: qzx\r\n",
         {},
         {},
         false},
        {"a good phrase in the header too",
         {"Project Qzx"},
         {},
         "<p>about project qzx</p>",
         "X-Project: PROJECT QZX\r\n",
         {"Found: Project Qzx / -100000", "Found in header: Project Qzx / -100000"},
         {},
         false},
        {"a good phrase followed by '!'",
         {"qzxv thanks"},
         {},
         "<p>qzxv thanks!</p>",
         "",
         {"Found: qzxv thanks / -100000", "Last string followed by '!' -40000 bonus points!"},
         {},
         false},
        {"a bad phrase of 4 characters is ignored",
         {},
         {"qzxv"},
         "<p>qzxv</p>",
         "X: qzxv\r\n",
         {},
         {},
         false},
        {"a bad phrase in body and header",
         {},
         {"zqx meds"},
         "<p>zqx meds</p>",
         "X-Spam: zqx meds\r\n",
         {},
         {"Found: zqx meds / 10000", "Single item over 1500 - qualified for purging",
          "Found in header: zqx meds / 10000"},
         true},
        {"a bad phrase only in the header: no purge mark",
         {},
         {"zqx meds"},
         "<p>hello</p>",
         "X-Spam: zqx meds\r\n",
         {},
         {"Found in header: zqx meds / 10000"},
         false},
        {"phrase by phrase, in list order",
         {"qzxv one", "qzxv two"},
         {},
         "<p>qzxv two and qzxv one</p>",
         "X-A: qzxv one\r\nX-B: qzxv two\r\n",
         {"Found: qzxv one / -100000", "Found in header: qzxv one / -100000", "Found: qzxv two / -100000",
          "Found in header: qzxv two / -100000"},
         {},
         false},
        {"past the stop level only the header test adds",
         {},
         {"zqx meds", "zqx pills"},
         "<p>zqx pills and zqx meds</p>",
         "X-A: zqx meds\r\nX-B: zqx pills\r\n",
         {},
         {"Found: zqx meds / 10000", "Single item over 1500 - qualified for purging",
          "Found in header: zqx meds / 10000", "Found in header: zqx pills / 10000"},
         true},
    };
    // Both phrase lists are rewritten for every case, even when a case uses only one of them.
    // Otherwise a phrase from an earlier case would stay on the list and add lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_list(NumberedList::known_good_phrases, c.good);
        set_list(NumberedList::known_bad_phrases, c.bad);
        body(c.html);
        m.message.message_header = c.header;
        const Lines lines = run();
        EXPECT_EQ(after(lines, "Checking Known Good Phrases", c.good_lines.size()), c.good_lines);
        // When a case expects no lines, `after` returns an empty vector only if the heading was
        // logged. Both headings must therefore appear even when the list is empty.
        EXPECT_EQ(after(lines, "Checking Known Bad Phrases", c.bad_lines.size()), c.bad_lines);
        // One more line than expected is taken. If the log has it, it must not be another header
        // find, which shows the header test added nothing beyond the expected lines, e.g. "qzx" in
        // the subject header in the three-character case.
        const Lines next_good = after(lines, "Checking Known Good Phrases", c.good_lines.size() + 1);
        if (next_good.size() > c.good_lines.size()) {
            EXPECT_FALSE(next_good.back().starts_with("Found in header"));
        }
        // The cases show the purge mark follows a bad phrase found in the body and never comes
        // from a header find alone.
        EXPECT_EQ(m.message.purge_flag, c.purge);
    }
}

// With senders_override the bad phrases run first, so their score is exact here; a known sender
// ends the chain right after them.
TEST_F(ListRulesTest, KnownBadPhrasePointsWithTheBodyTestsExtras) {
    set_list(NumberedList::known_senders, {"sender@example.test"});
    m.settings.senders_override = true;
    struct Case {
        const char* name;
        std::string subject, html, header;
        int32_t start, score;
    };
    const Case cases[] = {
        {"body and header", "hello", "<p>zqx meds</p>", "X: zqx meds\r\n", 0, 20000},
        {"in the subject: added once more", "zqx meds inside", "<p>x</p>", "", 0, 20000},
        {"first occurrence in capitals", "hello", "<p>ZQX MEDS</p>", "", 0, 15000},
        {"followed by '!!'", "hello", "<p>zqx meds!!</p>", "", 0, 10000 + 4000 + 3000},
        {"at the stop level only the header test adds", "hello", "<p>zqx meds</p>", "X: zqx meds\r\n", 3625,
         3625 + 10000},
        {"just under the stop level both add", "hello", "<p>zqx meds</p>", "X: zqx meds\r\n", 3624,
         3624 + 20000},
    };
    // The list is set once, since every case uses the same phrase. The known sender ends each run
    // right after the phrases, so the final score is the phrases' alone.
    set_list(NumberedList::known_bad_phrases, {"zqx meds"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.message.message_subject = c.subject;
        body(c.html);
        m.message.message_header = c.header;
        start_score = c.start;
        run();
        EXPECT_FALSE(ctx.filtered);
        EXPECT_EQ(m.message.spam_index, c.score);
    }
}

// ---- known bad senders and the bounce rules -------------------------------------------------

TEST_F(ListRulesTest, KnownBadSendersScoreForTheAddressAndAgainForTheFromText) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::string address, from_text;
        Lines lines;
        bool purge;
    };
    const Case cases[] = {
        {"in address and From text: twice",
         {"spam.test"},
         "x@spam.test",
         "X <x@spam.test>",
         {"Known Bad Sender: spam.test / 10000 + purge", "Known Bad Sender: spam.test / 10000 + purge"},
         true},
        {"only the display name",
         {"Cheap Pills"},
         "x@else.test",
         "CHEAP PILLS <x@else.test>",
         {"Known Bad Sender: Cheap Pills / 10000 + purge"},
         true},
        {"6 characters count, 5 are ignored",
         {"ab.cde", "b.cde"},
         "x@ab.cde",
         "x@ab.cde",
         {"Known Bad Sender: ab.cde / 10000 + purge", ignored_bad_sender("b.cde"),
          "Known Bad Sender: ab.cde / 10000 + purge", ignored_bad_sender("b.cde")},
         true},
        {"part of the own address is ignored",
         {"home.test"},
         "boss@home.test",
         "Boss <boss@home.test>",
         {ignored_bad_sender("home.test"), ignored_bad_sender("home.test")},
         false},
        {"no From at all: nothing is looked at", {"b.cde"}, "", "", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_list(NumberedList::known_bad_senders, c.entries);
        ctx.from_address = c.address;
        m.message.message_from = c.from_text;
        const Lines lines = run();
        // Only the bad-sender lines are kept, so lines from the other rules in the same run do not
        // disturb the comparison.
        Lines mine;
        for (const std::string& l : lines)
            if (l.starts_with("Known Bad Sender: ") || l.starts_with("Ignored bad sender "))
                mine.push_back(l);
        // Each entry is checked against the address and then against the From text. A match scores
        // 10000 and marks for purging each time, and an ignored entry is logged again in both
        // checks.
        EXPECT_EQ(mine, c.lines);
        EXPECT_EQ(m.message.purge_flag, c.purge);
    }
}

// The bounce rules run in both calls; the body rows score only below the stop level, which the
// sender rule alone already reaches.
TEST_F(ListRulesTest, BounceRulesRunOnlyWhenSwitchedOnAndOncePerCall) {
    const std::string kill = "kill_backscatter = true - doing backscatter check";
    const std::string daemon = "is from mailer-daemon or postmaster - killing";
    // The row's find line followed by its purge mark, expected only in the first call for a sender
    // that is not the mailer daemon.
    const Lines phrase = {"Found: Return-Path: <MAILER-DAEMON / 3000",
                          "Single item over 1500 - qualified for purging"};
    m.message.message_subject = "Returned mail: see transcript";
    struct Case {
        const char* name;
        bool on;
        std::string address;
        Lines first_call, second_call;
    };
    const Case cases[] = {
        {"switched off", false, "MAILER-DAEMON@relay.test", {}, {}},
        {"from the mailer daemon", true, "MAILER-DAEMON@relay.test", {daemon}, {daemon}},
        {"from another sender", true, "bounces@relay.test", phrase, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.settings.kill_backscatter = c.on;
        ctx.from_address = c.address;
        m.message.message_from = "Mail Delivery System <" + c.address + ">";
        // body() is not called here, so message_raw is set directly each case. Its Return-Path
        // line is what the phrase row matches.
        m.message.message_raw = "Return-Path: <MAILER-DAEMON@relay.test>\r\nSubject: x\r\n\r\nbounced";
        const Lines lines = run();
        // The switch line is logged once per call, so two calls give two copies when the rules are
        // on and none when they are off.
        EXPECT_EQ(count(lines, kill), c.on ? 2 : 0);
        EXPECT_EQ(m.message.purge_flag, c.on);
        if (!c.on) continue;
        // The slice between the two copies of the switch line is the first call's output.
        EXPECT_EQ(between(lines, kill, kill), c.first_call);
        // Everything after the second copy is the second call's output, up to the end of the log.
        // It exists whenever the count check above passed.
        const auto second = std::find(std::find(lines.begin(), lines.end(), kill) + 1, lines.end(), kill);
        EXPECT_EQ(Lines(second + 1, lines.end()), c.second_call) << "past the threshold nothing follows";
    }
}

// ---- mitigating phrases ---------------------------------------------------------------------

TEST_F(ListRulesTest, MitigatingPhrasesComeRightAfterTheKnownSenders) {
    struct Case {
        const char* name;
        std::string subject, html, header;
        Lines lines;
    };
    const Case cases[] = {
        {"shop notice",
         "hello",
         "<p>Your order number is 5. Thank you.</p>",
         "",
         {"Found: order number / -700", "Found: your order / -400"}},
        {"shop notice with the subject",
         "About your order",
         "<p>Your order number is 5.</p>",
         "",
         {"Found: order number / -700", "Found: your order / -400",
          "Last string found in subject: your order / -400"}},
        {"mailing list header in capitals",
         "hello",
         "<p>x</p>",
         "X-Mailer: LISTSERV by L-Soft\r\n",
         {"Found in header: listserv / -3000", "Found in header: l-soft / -500"}},
        {"word processor page",
         "hello",
         "<meta content=\"Microsoft Word 11\">",
         "",
         {"Found: content=\"Microsoft Word / -430"}},
        {"report title in another case",
         "hello",
         "<p>quillfen spam report 7kq2</p>",
         "",
         {"Found: [report title] / -200000"}},
        {"phrase ending in '!' followed by one more",
         "hello",
         "<p>Thank you for using PayPal!!</p>",
         "",
         {"Found: Thank you for using PayPal! / -1500", "Last string followed by '!' -600 bonus points!"}},
        {"nothing of the kind", "hello", "<p>Hello there.</p>", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.message.message_subject = c.subject;
        body(c.html);
        m.message.message_header = c.header;
        const Lines lines = run();
        // Between the first exiting line and the mitigating timing line lie the second pass's
        // entering and exiting lines (two lines), then the mitigating lines. Nothing else may come
        // between the known-sender passes and these phrases.
        EXPECT_EQ(between(lines, kExiting, "Elapsed After Mitigating Phrase Check: ").size(),
                  2 + c.lines.size())
            << "both known-sender calls, then the mitigating lines";
        // The mitigating lines start right after the second exiting line. A report-title find is
        // logged as "[report title]" instead of the title's text, and a subject find repeats the
        // last phrase found.
        EXPECT_EQ(after(lines, kExiting, c.lines.size(), 2), c.lines);
    }
}

// ---- recipients and attachments -------------------------------------------------------------

std::vector<Recipient> addresses(const std::vector<std::string>& a) {
    // Recipients with empty display names, so only the addresses can match.
    std::vector<Recipient> out;
    for (const auto& s : a) out.push_back({s, ""});
    return out;
}
std::vector<Recipient> numbered(int n, const std::string& first_letters = "abcdefghijklmnop") {
    std::vector<Recipient> out;
    // The i-th recipient gets the i-th character of first_letters as its first letter, so n must
    // not exceed that string's length.
    for (int i = 0; i < n; ++i) out.push_back({std::string(1, first_letters[i]) + "@x.test", ""});
    return out;
}

TEST_F(ListRulesTest, RecipientCountsAtAndNextToEveryBound) {
    // Expected lines and points: more than 5 To adds 230, more than 8 To adds 195 on top, more
    // than 4 CC adds 150, and more than 8 CC adds 220 on top. The same-first-letter rule needs at
    // least five addresses.
    const std::string more5 = "More than 5 recipients / 230", more8 = "More than 8 recipients / 195",
                      cc4 = "More than 4 CC's / 150", cc8 = "More than 8 CC's / 220",
                      same = "5 or more recipients / CC's all had same first letter / 500";
    struct Case {
        const char* name;
        std::vector<Recipient> to, cc;
        Lines lines;
    };
    const Case cases[] = {
        {"5 To", numbered(5), {}, {}},
        {"6 To", numbered(6), {}, {more5}},
        {"8 To", numbered(8), {}, {more5}},
        {"9 To", numbered(9), {}, {more5, more8}},
        {"4 CC", {}, numbered(4), {}},
        {"5 CC", {}, numbered(5), {cc4}},
        {"8 CC", {}, numbered(8), {cc4}},
        {"9 CC", {}, numbered(9), {cc4, cc8}},
        {"4 To with one first letter", numbered(4, "aaaa"), {}, {}},
        {"5 To with one first letter", numbered(5, "aaaaa"), {}, {same}},
        {"first letters compared with case", numbered(5, "aaaaA"), {}, {}},
        {"empty addresses share their (empty) first letter", addresses({"", "", "", "", ""}), {}, {same}},
        {"the CC list decides: To alike, CC not", numbered(5, "aaaaa"), numbered(5), {cc4}},
        {"the CC list decides: To differ, CC alike", numbered(5), numbered(5, "bbbbb"), {cc4, same}},
        {"first letters beyond ASCII", addresses({"é@x", "é@y", "é@z", "é@w", "è@v"}), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.to_recipients = c.to;
        ctx.cc_recipients = c.cc;
        const Lines lines = run();
        // The recipient lines sit between the subject-and-sender timing line and the line starting
        // "not at 2x cap". An empty window means no recipient rule fired.
        EXPECT_EQ(between(lines, "Elapsed After Subject and Sender Check: 0.5", "not at 2x cap"), c.lines);
    }
}

TEST_F(ListRulesTest, AddressedToTheUsersOwnAddress) {
    // Each field scores at most once: -400 when the own address is in To and -300 when it is in
    // CC. The match is case-insensitive and on the whole address; a piece of the address or a
    // longer address that contains it does not count.
    const std::string to_me = "To me@home.test / -400", cc_me = "CC me@home.test / -300";
    struct Case {
        const char* name;
        std::vector<std::string> to, cc;
        Lines lines;
    };
    const Case cases[] = {
        {"in To, written in capitals", {"ME@HOME.TEST"}, {}, {to_me}},
        {"in To and in CC", {"a@x.test", "me@home.test"}, {"me@home.test"}, {to_me, cc_me}},
        {"twice in To counts once", {"me@home.test", "Me@Home.test"}, {}, {to_me}},
        {"a piece of the own address is not the address", {"home.test", "me", "e@home.test"}, {}, {}},
        {"an empty address is nobody's", {""}, {""}, {}},
        {"a longer address that holds it", {"xme@home.test"}, {}, {}},
        {"someone else", {"you@home.test"}, {"them@else.test"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.to_recipients = addresses(c.to);
        ctx.cc_recipients = addresses(c.cc);
        const Lines lines = run();
        EXPECT_EQ(between(lines, "Elapsed After Subject and Sender Check: 0.5", "not at 2x cap"), c.lines);
        // addressed_to_me is set exactly when one of the two lines was logged.
        EXPECT_EQ(m.message.addressed_to_me, !c.lines.empty());
    }
    // Without an own address nothing is addressed to the user.
    m.account.users_email.clear();
    // With the own address cleared, an empty recipient address must still not count as the user.
    ctx.to_recipients = addresses({""});
    run();
    EXPECT_FALSE(m.message.addressed_to_me);
}

TEST_F(ListRulesTest, AttachmentEndings) {
    // Attachment checks only run with blocking on; see the next test.
    m.settings.block_attach = true;
    struct Case {
        std::string name;
        bool evil;
    };
    const Case cases[] = {
        {"invoice.exe", true}, {"SETUP.EXE", true}, {"Invoice.Exe", false},
        {"readme.txt", false}, {"a.pif", true},     {"x.PIF", true},
        {"x.vbs", true},       {"x.VBS", true},     {"x.bat", true},
        {"x.BAT", true},       {"x.scr", true},     {"x.SCR", true},
        {"x.com", true},       {"x.COM", true},     {"x.reg", true},
        {"x.REG", true},       {"x.wsh", true},     {"x.WSH", true},
        {"x.vbe", true},       {"x.VBE", true},     {".exe", true},
        {"exe", false},        {"", false},         {"file.exe.txt", false},
        {"file.exe ", false},  {"x.eXe", false},
    };
    // The cases show the evil endings match in all lowercase or all capitals only, must end the
    // name, and need the dot; ".exe" alone counts, while "exe", a trailing space or a later ending
    // does not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.parser_attachment_count = 1;
        ctx.attachment_names = {c.name};
        const Lines lines = run();
        Lines expected{"Attachment: " + c.name};
        if (c.evil) expected.push_back("Evil attachment: " + c.name);
        // With an empty bad-phrase list, the attachment lines follow its heading directly and end
        // before the body-format line.
        EXPECT_EQ(between(lines, "Checking Known Bad Phrases", "Body Format: "), expected);
    }
}

TEST_F(ListRulesTest, AttachmentRuleNeedsTheSettingAndEndsWhereTheNamesEnd) {
    // A known sender with senders_override: the score at the chain's end is the attachments'.
    set_list(NumberedList::known_senders, {"sender@example.test"});
    m.settings.senders_override = true;
    struct Case {
        const char* name;
        bool block;
        std::optional<int16_t> count;
        std::vector<std::string> names;
        int32_t score;
    };
    const Case cases[] = {
        {"two evil ones", true, 3, {"a.exe", "b.txt", "c.scr"}, 40000},
        {"blocking off", false, 3, {"a.exe", "b.txt", "c.scr"}, 0},
        {"the parser could not count", true, std::nullopt, {"a.exe"}, 0},
        {"the parser named only the first", true, 3, {"a.exe"}, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.settings.block_attach = c.block;
        ctx.parser_attachment_count = c.count;
        ctx.attachment_names = c.names;
        run();
        EXPECT_EQ(m.message.spam_index, c.score);
    }
}

// ---- hostile input --------------------------------------------------------------------------

TEST_F(ListRulesTest, HostileListsAndHeadersEndInBoundedTime) {
    std::vector<std::string> senders;
    for (int i = 0; i < 5000; ++i) senders.push_back("sender" + std::to_string(i) + "@list.test");
    senders.push_back(std::string(10000, 'a'));
    senders.push_back("ctl\r\n\x01\tentry");
    senders.push_back("no at sign");
    set_list(NumberedList::known_senders, senders);
    set_list(NumberedList::known_bad_senders, {std::string(10000, 'b'), "bad\r\nentry", "nobody"});
    set_list(NumberedList::known_bad_phrases, {std::string(10000, 'c'), "ctl\x01phrase"});
    // A 1 MiB sender address that contains the 10000-character known-sender entry, so that long
    // entry matches exactly once in the sender pass.
    ctx.from_address = std::string(1 << 20, 'a');  // holds the 10000-character entry
    m.message.message_from = std::string(1 << 20, 'b');
    std::vector<Recipient> many;
    // The same 5000 recipients go in both To and CC, which drives both recipient passes and the
    // recipient counts over their largest bounds.
    for (int i = 0; i < 5000; ++i) many.push_back({"r" + std::to_string(i) + "@x.test", "Name"});
    ctx.to_recipients = many;
    ctx.cc_recipients = many;
    const Lines lines = run();
    EXPECT_EQ(count(lines, "Known Sender / Recipient: " + std::string(10000, 'a')), 1);
    EXPECT_FALSE(ctx.filtered);

    // The same hostile message, filtered: the bad sender of 10000 characters is found in both texts
    // only where it is there (the From text).
    ctx.from_address = "x@else.test";
    const Lines filtered = run();
    EXPECT_TRUE(ctx.filtered);
    EXPECT_EQ(count(filtered, "Known Bad Sender: " + std::string(10000, 'b') + " / 10000 + purge"), 1);
    // Each count rule fires once, however far over its bound the recipient count goes.
    EXPECT_EQ(count(filtered, "More than 5 recipients / 230"), 1);
    EXPECT_EQ(count(filtered, "More than 8 CC's / 220"), 1);
}

// ---- once per check --------------------------------------------------------------------------

// A list edited while a check runs takes effect with the next message: the check reads the lists
// once, and again only before a message when the settings changed meanwhile.
TEST(ListRulesCheckTest, AListEditedDuringACheckCountsFromTheNextMessage) {
    test::FakeCheckRig rig;
    const std::string known = "Known Sender / Recipient: sender@example.test";
    // One account holds two messages, so a single check scores twice with the same rig and the
    // same settings store.
    test::FakeMailbox& box =
        rig.account(1, "alice", {test::plain_message("first"), test::plain_message("second")});
    int scored = 0;
    // The scorer runs the real chain, then adds the sender to the stored list after the first
    // message only. The first message was already scored against the old list.
    rig.cycle.set_scorer([&](Main& mm, ScoringContext& ctx) {
        run_scoring_chain(mm, ctx);
        if (++scored == 1) {
            ASSERT_TRUE(
                add_to_numbered_list(rig.folder.store, NumberedList::known_senders, "sender@example.test"));
        }
    });
    rig.cycle.check_mail();
    EXPECT_EQ(scored, 2);
    // The list edit is seen from the second message on, because the settings changed between
    // messages.
    EXPECT_EQ(rig.folder.count_logged(known), 1) << "the second message, not the first";
    // The check drops the read lists when it ends, so the next check starts by reading them fresh.
    EXPECT_EQ(rig.m.schedule.known_lists, nullptr) << "nothing is kept between checks";

    // A third message in a new check is scored against the stored list, which by now holds the
    // sender, so the known line is logged a second time.
    box.messages.push_back(test::plain_message("third"));
    rig.cycle.check_mail();
    EXPECT_EQ(scored, 3);
    EXPECT_EQ(rig.folder.count_logged(known), 2);
}

}  // namespace
}  // namespace qf
