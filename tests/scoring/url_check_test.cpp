// The URL check without a network: how the first address is found in the body, what the
// structural rules and the rule table score at and next to each bound, the cap of the URL points,
// and what the check does with the sender's domain and with hostile addresses.
#include "scoring/url_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/program_state.h"
#include "platform/whois_socket.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using Lines = std::vector<std::string>;

// Logged for each address longer than 11 characters before the capitals test runs, whether or not
// that test then scores, as "abcdefghijk1" shows.
constexpr const char* kCaps = "URL over 11 chars - doing caps evaluation";

// The start time and the clock two seconds later give the "Elapsed Time: 2" line of each look-up;
// the own address feeds the e-mail-in-address row, and the sender's domain stands in when the body
// holds no address.
struct UrlFixture {
    UrlFixture() {
        m.info.program_folder = folder.path();
        m.message.check_start_time = 36000;
        t.clock.set_timer(36002);
        m.account.users_email = "me@home.test";
        m.message.senderdomain = "origin.test";
        // No whois relay: a whois step that runs says so and asks nothing.
        whois_session(m).winsock1 = std::make_shared<WhoisSocket>(WhoisRelay{});
    }
    // Both settings are needed: with lookup_urls alone and us_or_aus at zero, the check logs only
    // its first line.
    void open_gate() {
        m.settings.lookup_urls = true;
        m.us_or_aus = 1;
    }
    // Clears the log before the check, so the lines returned are this run's, but leaves spam_index
    // as it was; callers that compare scores across runs reset it themselves. check_urls also
    // rewrites raw_text, as the subject test shows.
    Lines run(const std::string& body, const std::string& subject = "hello") {
        m.message.raw_text = body;
        m.message.message_subject = subject;
        log.clear();
        check_urls(m);
        return log.lines();
    }
    test::TempDir folder;
    test::TestMain t;
    Main& m = t.m;
    test::LogCapture log{m};
};

// The lines of the look-up of a host when no DNS server can be asked (no resolver here), with
// whois off: no address, and nothing charged for it.
Lines unasked_lookup(const std::string& entry, const std::string& host) {
    // The entry is the address as found, and the host is what gets looked up: "x.cn/y.cn" is
    // looked up as "x.cn". No address comes back, and nothing is charged for that.
    return {"doing URL lookup",
            "trimming url to host: " + entry,
            "Elapsed Time: 2",
            "looking up: " + host,
            "Time to do DNS lookup: 0 seconds",
            "found IP: ",
            "converting to number",
            "couldn't ask DNS for the IP of domain " + host + " - no points",
            "whois is false or over threshhold - not doing...."};
}

// Takes the first list by value, so the braced lists at the call sites can be joined without
// naming them.
Lines plus(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(UrlCheckTest, FindsTheFirstAddressOfTheNormalisedBody) {
    struct Case {
        const char* name;
        std::string body;
        const char* address;  // nullptr: none
    };
    const Case cases[] = {
        {"ends at a blank", "see http://a.example/p?q=1 now", "a.example/p?q=1"},
        {"ends at a double quote", "<a href=\"http://a.example/p\">x</a>", "a.example/p"},
        {"ends at >", "<http://a.example/p>", "a.example/p"},
        {"a last < is dropped", "go http://a.example/p< here", "a.example/p"},
        {"line ends become blanks", "http://a.example/p\r\nnext line", "a.example/p"},
        {"the first seven characters always belong", "http://ab cdefgh ijk", "ab cdefgh"},
        {"shorter than seven at the end", "x http://ab", "ab"},
        {"nothing after the scheme", "the end: http://", ""},
        {"www. without a scheme", "visit www.a.example/x today", "www.a.example/x"},
        {"www. after the scheme keeps a blank and the scheme", "http://www.a.example/x y",
         " http://www.a.example/x"},
        {"the standards site goes first", "http://www.w3.org/TR/html4/ then http://b.example/", "b.example/"},
        {"spelled-out .com", "http://spam dot com? click", "spam.com/"},
        {"and add .com", "http://spam and add .com now", "spam.com"},
        {"scheme is exact case", "HTTP://a.example/", nullptr},
        {"no address", "plain text only", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.body;
        normalise_url_text(text);
        std::string address = "unset";
        // The return value says whether an address was found; the address itself is compared only
        // when one was expected.
        EXPECT_EQ(first_url_address(text, address), c.address != nullptr);
        if (c.address != nullptr) {
            EXPECT_EQ(address, c.address);
        }
    }
}

TEST(UrlCheckTest, NormalisingCollapsesBlankPairsTwiceOnly) {
    // Each of the six line-end characters becomes a blank, and two collapse passes run: six blanks
    // go to three and then two, and eight go to four and then two.
    std::string text = "a\r\n\r\n\r\nb        c";  // six line-end characters, then eight blanks
    normalise_url_text(text);
    EXPECT_EQ(text, "a  b  c");
}

TEST(UrlCheckTest, WithTheGateClosedOnlyTheMissingAddressCounts) {
    UrlFixture f;
    EXPECT_EQ(
        f.run("no address here"),
        (Lines{"Doing URL check...", "No URLs found in message - checking out sender's domain: origin.test",
               "Will show up as a URL - reducing spam_index by 70 points"}));
    EXPECT_EQ(f.m.message.spam_index, -70);

    f.m.message.spam_index = 0;
    // lookup_urls alone leaves the gate shut, so even an address the rule table would score leaves
    // the score and whack_url untouched.
    f.m.settings.lookup_urls = true;  // us_or_aus is still 0
    EXPECT_EQ(f.run("http://ABCdef123.cn/casino.php?id=1"), (Lines{"Doing URL check..."}));
    EXPECT_EQ(f.m.message.spam_index, 0);
    EXPECT_EQ(f.m.message.whack_url, 0);
}

TEST(UrlCheckTest, TheSubjectIsSearchedBehindTheBody) {
    UrlFixture f;
    f.open_gate();
    const Lines lines = f.run("no address in the body", "see www.subj.example");
    EXPECT_EQ(lines[2], "trimming url to host: www.subj.example");
    EXPECT_EQ(f.m.message.raw_text, "no address in the body see  http://www.subj.example");
}

TEST(UrlCheckTest, AnUnaskedHostCostsNothingAndRowsNineAndTwelveReachTheCap) {
    UrlFixture f;
    f.open_gate();
    // The ".cn/" and "ends in .cn" rows put 550 and 800 on the score and 620 and 520 on the URL
    // points; with the 70 for the found address, those come to 1210, which is cut to 525 before
    // joining the score.
    EXPECT_EQ(f.run("buy at http://x.cn/y.cn today"),
              plus(plus({"Doing URL check..."}, unasked_lookup("x.cn/y.cn", "x.cn")),
                   {"Found URL:x.cn/y.cn  / 70", ".cn/: x.cn/y.cn  / 550 + 620",
                    "ends in .cn: x.cn/y.cn  / 800 + 520", "Some URL Points Discounted"}));
    EXPECT_EQ(f.m.message.spam_index, 550 + 800 + 525);
}

TEST(UrlCheckTest, TheSendersDomainStandsInAndCostsNothingInTheEnd) {
    UrlFixture f;
    f.open_gate();
    // The −70 taken when the sender's domain stands in is paid back by the 70 it earns as a found
    // address, so the score ends at zero.
    EXPECT_EQ(f.run("no address"),
              plus(plus({"Doing URL check...",
                         "No URLs found in message - checking out sender's domain: origin.test",
                         "Will show up as a URL - reducing spam_index by 70 points"},
                        unasked_lookup("origin.test", "origin.test")),
                   {"Found URL:origin.test  / 70"}));
    EXPECT_EQ(f.m.message.spam_index, 0);

    // Without a sender's domain nothing is looked up; only the found address scores.
    f.m.message.senderdomain.clear();
    // With an empty domain the check logs the look-up's first line but neither trims nor asks for
    // a host, and the empty address still earns its 70 against the −70.
    EXPECT_EQ(f.run("no address"),
              (Lines{"Doing URL check...", "No URLs found in message - checking out sender's domain: ",
                     "Will show up as a URL - reducing spam_index by 70 points", "doing URL lookup",
                     "Found URL:  / 70"}));
    EXPECT_EQ(f.m.message.spam_index, 0);
}

TEST(UrlCheckTest, TheStandardsSiteAndSmartTagsScoreOnlyAsFound) {
    // Both addresses end in ".cn", yet only the 70 for a found address is scored; the
    // standards-site name matches here in capitals.
    for (const std::string url : {"WWW.W3.ORG/casino.cn", "x.example/SmartTags/casino.cn"}) {
        SCOPED_TRACE(url);
        UrlFixture f;
        f.open_gate();
        const Lines lines = f.run("http://" + url);
        EXPECT_EQ(lines.back(), "Found URL:" + url + "  / 70");
        EXPECT_EQ(f.m.message.spam_index, 70);
    }
}

// Points of a matched row go two ways: spam goes to the score at once, and url_points to the sum
// that is later cut to the cap; whack is 1 in every case here where a capitals rule scores.
struct RuleCase {
    const char* url;
    int32_t spam;        // added to the score
    int32_t url_points;  // left in the URL points (before the cap)
    int16_t whack;
    Lines lines;  // after "Found URL:"
};

// Calls score_url_text directly, with no gate, look-up or cap, on a fresh fixture; every address
// first earns 70 URL points, hence the leading "Found URL" line and the 70 inside each url_points.
void expect_rules(const RuleCase& c) {
    SCOPED_TRACE(c.url);
    UrlFixture f;
    int32_t url_points = 0;
    f.log.clear();
    score_url_text(f.m, c.url, url_points);
    EXPECT_EQ(f.log.lines(), plus({"Found URL:" + std::string(c.url) + "  / 70"}, c.lines));
    EXPECT_EQ(f.m.message.spam_index, c.spam);
    EXPECT_EQ(url_points, c.url_points);
    EXPECT_EQ(f.m.message.whack_url, c.whack);
}

// The capitals rules read only the first 11 characters, and only of longer addresses:
// "ABCDEFGhijk" is 11 long and skipped, and "abcdefghijk1" has its digit twelfth. The 350 splits
// as 200 to the score and 150 to the URL points.
TEST(UrlCheckTest, StructuralRulesAtAndNextToTheirBounds) {
    // Lengths 55 and 85 are the bounds: 56 adds 90 to the score and 160 to the URL points, and 86
    // triggers both rows.
    const std::string q55(55, 'q'), q56(56, 'q'), q85(85, 'q'), q86(86, 'q');
    // Periods are counted only before the first "/", less one when ".co." appears anywhere:
    // "a.b.c.example/x.co.y" has three before the slash and drops to two, under the first row. A
    // row logged as 180 adds 90 to each side.
    const RuleCase cases[] = {
        // Periods before the first "/", one fewer when ".co." is anywhere.
        {"a.b.example", 0, 70, 0, {}},
        {"a.b.c.example", 90, 160, 0, {"3 or more periods in URL: a.b.c.example  / 180", kCaps}},
        {"a.b.c.d.example/x.y",
         180,
         250,
         0,
         {"3 or more periods in URL: a.b.c.d.example/x.y  / 180",
          "4 or more periods in URL: a.b.c.d.example/x.y  / 180", kCaps}},
        {"a.b.co.example", 0, 70, 0, {kCaps}},
        {"a.b.c.co.example/q", 90, 160, 0, {"3 or more periods in URL: a.b.c.co.example/q  / 180", kCaps}},
        {"a.b.c.example/x.co.y", 0, 70, 0, {kCaps}},
        // Caps over the first 11 characters, only of an address longer than 11.
        {"ABCDEFGhijk", 0, 70, 0, {}},
        {"ABCDEFGhijkz", 200, 220, 1, {kCaps, "first 11 of URL has lower case and upper case - 350"}},
        {"abcdefghij1z", 250, 270, 1, {kCaps, "first 11 of URL has numbers + upper or lower - 450"}},
        {"ABCDEFGHIJ1z", 250, 270, 1, {kCaps, "first 11 of URL has numbers + upper or lower - 450"}},
        {"aBcdefghij1z",
         350,
         370,
         1,
         {kCaps, "first 11 of URL has numbers, lower case and upper case - 650"}},
        {"abcdefghijk1", 0, 70, 0, {kCaps}},
        {"12345678901z", 0, 70, 0, {kCaps}},
        // Lengths.
        {q55.c_str(), 0, 70, 0, {kCaps}},
        {q56.c_str(), 90, 230, 0, {kCaps, "URL over 55 chars: " + q56 + "  / 160 + 90"}},
        {q85.c_str(), 90, 230, 0, {kCaps, "URL over 55 chars: " + q85 + "  / 160 + 90"}},
        {q86.c_str(),
         180,
         390,
         0,
         {kCaps, "URL over 55 chars: " + q86 + "  / 160 + 90", "URL over 85 chars: " + q86 + "  / 160 + 90"}},
    };
    for (const RuleCase& c : cases) expect_rules(c);
}

// An "ends with" row is exact case, so "x.CN" misses "ends in .cn" while "x.CN/" hits ".cn/", and
// "Google.com" still hits the google row for −290.
TEST(UrlCheckTest, TableRowsMatchAsTheyAreWritten) {
    // The ".php" row with all three parts adds 850 to the score and 800 to the URL points, the gap
    // between the full and two-part cases; in "q%2E%67" the 110 of '%' splits as 500 + 55 on the
    // score and 70 + 55 in the URL points.
    const RuleCase cases[] = {
        {"x.CN", 0, 70, 0, {}},  // "ends with" is exact case
        {"x.CN/", 550, 690, 0, {".cn/: x.CN/  / 550 + 620"}},
        {"x.cn", 800, 590, 0, {"ends in .cn: x.cn  / 800 + 520"}},
        {"x.Exe", 0, 70, 0, {}},
        {"x.tw/", 460, 70, 0, {".tw: x.tw/  / 230", ".tw/: x.tw/  / 230"}},
        {"save.saving", 360, 70, 0, {"save in urlsave.saving  / 180", "saving in urlsave.saving  / 180"}},
        {"a.php?e=x&m=y&l=0",
         900,
         1180,
         0,
         {kCaps, "URL contained '?' a.php?e=x&m=y&l=0  / 120", "URL contained '&' a.php?e=x&m=y&l=0  / 120",
          "URL contained '.php' a.php?e=x&m=y&l=0  / 120",
          "?e=, &m= and &l=0 = in URL a.php?e=x&m=y&l=0  / 850 / 800"}},
        {"a.php?e=x&m=y",
         50,
         380,
         0,  // two of the three parts of the last row
         {kCaps, "URL contained '?' a.php?e=x&m=y  / 120", "URL contained '&' a.php?e=x&m=y  / 120",
          "URL contained '.php' a.php?e=x&m=y  / 120"}},
        {"x.example,HVX",
         1400,
         1170,
         1,
         {kCaps, "first 11 of URL has lower case and upper case - 350",
          "',HVX' / encoded '.COM' found at end of URL,HVX  / 1200 + 950"}},
        {",hvx", 0, 70, 0, {}},  // not longer than 4
        {"go/me@HOME.test",
         900,
         970,
         1,
         {kCaps, "first 11 of URL has lower case and upper case - 350",
          "URL Contains E-Mail Address: go/me@HOME.test  / 400 + 400",
          "URL contained '@' go/me@HOME.test  / 300 + 350"}},
        {"a.com@b.net@c",
         800,
         720,
         0,
         {kCaps, "URL contained '@' a.com@b.net@c  / 300 + 350",
          "URL contained '.com@' a.com@b.net@c  / 200 + 200",
          "URL contained '.net@' a.com@b.net@c  / 300 + 100"}},
        {"q%2E%67",
         555,
         125,
         0,
         {".%* - Probably Hidden Imageq%2E%67  / 500", "URL contained '%' q%2E%67  / 110"}},
        {"q.%4A",
         610,
         180,
         0,
         {".%* - Probably Hidden Imageq.%4A  / 500", "URL contained '%' q.%4A  / 110",
          "URL contained '.%' q.%4A  / 110"}},
        {"Google.com/x",
         -90,
         220,
         1,
         {kCaps, "first 11 of URL has lower case and upper case - 350",
          "google.com in URL: Google.com/x  / -290"}},
    };
    for (const RuleCase& c : cases) expect_rules(c);
    // Tied to the table's size, so adding or dropping a rule row means changing this count.
    EXPECT_EQ(url_rules().size(), 81u);
}

// With no own address the e-mail row stays silent, and only the 70 for the found address is left.
TEST(UrlCheckTest, AnEmptyOwnAddressIsInNoAddress) {
    UrlFixture f;
    f.m.account.users_email.clear();
    int32_t url_points = 0;
    score_url_text(f.m, "x.example", url_points);
    EXPECT_EQ(f.m.message.spam_index, 0);
    EXPECT_EQ(url_points, 70);
}

// Hostile bodies cost bounded work and never reach a DNS server with a name that is no host name.
TEST(UrlCheckTest, HostileAddressesAreBoundedAndNeverLookedUp) {
    UrlFixture f;
    f.open_gate();
    std::string many;
    // Ten thousand addresses, of which only the first is taken.
    for (int i = 0; i < 10000; ++i) many += "http://h" + std::to_string(i) + ".example/ ";
    EXPECT_EQ(f.run(many)[2], "trimming url to host: h0.example/");

    // A 100000-byte address is logged as its first kLogExcerpt bytes plus its length, every line
    // stays within kLogExcerpt + 100, and the name is refused before any DNS question; the score
    // adds up across these runs, but only the lines are checked.
    const std::string huge = "http://" + std::string(100000, 'q');
    Lines lines = f.run(huge);
    for (const std::string& l : lines) EXPECT_LE(l.size(), kLogExcerpt + 100);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "not a host name - not looked up"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Found URL:" + std::string(kLogExcerpt, 'q') + "... (100000 bytes)  / 70"),
              lines.end());

    std::string labels;
    // Three hundred one-letter labels make a 600-character name, which is refused as no host name.
    for (int i = 0; i < 300; ++i) labels += "a.";
    lines = f.run("http://" + labels + "example/");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "not a host name - not looked up"), lines.end());

    // A scheme with nothing after it is an empty address: nothing to look up.
    lines = f.run("the end: http://");
    // An empty address still earns its 70, but no "looking up" line is written.
    EXPECT_EQ(lines.back(), "Found URL:  / 70");
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "looking up: "), lines.end());

    // A non-ASCII letter, a percent escape, a blank and bare periods each keep a host from being
    // looked up.
    for (const char* host : {"b\xC3\xBC"
                             "cher.example",
                             "%77ww.example", "a b.example", ".."}) {
        SCOPED_TRACE(host);
        lines = f.run(std::string("http://") + host + "/x");
        EXPECT_NE(std::find(lines.begin(), lines.end(), "not a host name - not looked up"), lines.end());
    }
}

}  // namespace
}  // namespace qf
