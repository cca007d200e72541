// The account detection from the e-mail address: the provider table's matching and log-on forms,
// the address question, the help pages and the candidate hosts; then the probes against real
// peers on loopback (dnsmasq resolving the candidates, Dovecot answering the dummy log-on).
#include "setup/account_detection.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

#include "core/program_state.h"
#include "mailcheck/pop3_requests.h"
#include "platform/ascii_case.h"
#include "platform/pop3_client.h"
#include "platform/resolver.h"
#include "platform/smtp_mailer.h"
#include "setup/account_config.h"
#include "support/fake_account_view.h"
#include "support/fakes.h"
#include "support/peers.h"
#include "support/pop3_harness.h"

namespace qf {
namespace {

struct FakeDetectionView final : DetectionView, DetectingCaption {
    // Each prompt is kept as "prompt|title" so a check covers both. Once the queue runs dry it
    // returns an empty string, which the flow treats like an empty entry.
    std::string ask_address(const std::string& prompt, const std::string& title) override {
        asked.push_back(prompt + "|" + title);
        if (addresses.empty()) return {};
        std::string a = addresses.front();
        addresses.pop_front();
        return a;
    }
    void show_message(const std::string& text) override { messages.push_back(text); }
    // An empty queue answers false, so a test that scripts no answers cancels at the first
    // question.
    bool ask_ok_cancel(const std::string& text) override {
        questions.push_back(text);
        if (ok_answers.empty()) return false;
        const bool a = ok_answers.front();
        ok_answers.pop_front();
        return a;
    }
    // Only the title changes here. `captions` grows only through set_caption, so an empty
    // `captions` means no probe turned the caption, even if the window was shown.
    void show_detecting() override {
        ++detecting_shown;
        title = kDetectingCaption;
    }
    void hide_detecting() override { ++detecting_hidden; }
    void set_detecting_status(const std::string& text) override { statuses.push_back(text); }
    // The caption is handed back as this same fake, so caption changes and `title` stay one value.
    DetectingCaption& detecting_caption() override { return *this; }
    void open_url(const std::string& url) override { urls.push_back(url); }
    std::string caption() const override { return title; }
    void set_caption(const std::string& text) override {
        title = text;
        captions.push_back(text);
    }

    std::deque<std::string> addresses;
    std::deque<bool> ok_answers;
    std::vector<std::string> asked, messages, questions, urls, captions, statuses;
    std::string title;
    int detecting_shown = 0;
    int detecting_hidden = 0;
};

// Rows built to test the matching. "Other.test" and "other.test" differ only in letter case.
// "@corp." spans the '@'. "bad.test" has a server that is no host name. "late.test" uses the
// "other" form.
const IspRule kTable[] = {
    {"example.test", "pop.example.test", "email"},
    {"Other.test", "pop.other.test", "user"},
    {"other.test", "pop2.other.test", "none"},
    {"@corp.", "mail.corp.test", "other"},
    {"bad.test", "not a host", "user"},
    {"late.test", "pop.late.test", "other"},
};
// The second page is reached in the flow test through "mail.HelpTwo.test", which shows that a page
// matches a subdomain in any letter case.
const HelpPage kPages[] = {{"helpone.test", "https://helpone.test/mail"},
                           {"helptwo.test", "https://two.test/"}};

// The message expected whenever detection fills the boxes, whether from the table or from a probe.
std::string detected_text() { return join_paragraphs({kDetectedLine1, kDetectedLine2}); }

TEST(IspTable, RowsMatchAnywhereAndTheLastMatchDecides) {
    const struct {
        const char* address;
        const char* server;
        const char* logon;
        bool guessed;
    } cases[] = {
        {"Anna@EXAMPLE.test", "pop.example.test", "Anna@EXAMPLE.test", false},
        // Both letter cases of one match text: the later row decides, and "none" guesses.
        {"bob@other.test", "pop2.other.test", "bob", true},
        // The match text inside the user part.
        {"example.test.fan@elsewhere.test", "pop.example.test", "example.test.fan@elsewhere.test", false},
        // "other" changes only the server: the earlier row's log-on name stays.
        {"x@example.test.late.test", "pop.late.test", "x@example.test.late.test", false},
        {"y@corp.test", "mail.corp.test", "", false},
        // A row whose server is no host name is passed over.
        {"z@bad.test", "", "", false},
        {"nobody@nowhere.test", "", "", false},
    };
    for (const auto& c : cases) {
        // The address is streamed with each check so a failing row names its case.
        const DetectedBoxes boxes = apply_isp_table(c.address, kTable);
        EXPECT_EQ(boxes.pop_server, c.server) << c.address;
        EXPECT_EQ(boxes.pop_logon, c.logon) << c.address;
        EXPECT_EQ(boxes.guessed, c.guessed) << c.address;
    }
}

// Pins the built-in table: 107 rows, split into form counts 45+42+13+7=107. Three server names
// have no dot and still pass is_valid_host_name.
TEST(IspTable, TheBuiltInTableKeepsItsShape) {
    const auto table = isp_table();
    ASSERT_EQ(table.size(), 107U);
    std::map<std::string_view, int> forms;
    std::map<std::string, int> hosts;
    std::set<std::string> lower_matches;
    int dotless_hosts = 0;
    int case_twins = 0;
    for (const IspRule& r : table) {
        ++forms[r.logon_form];
        ++hosts[std::string(r.pop_server)];
        EXPECT_TRUE(is_valid_host_name(std::string(r.pop_server))) << r.pop_server;
        if (std::string_view(r.pop_server).find('.') == std::string_view::npos) ++dotless_hosts;
        // insert() fails when the lower-cased match text was already seen, so this counts match
        // texts repeated in another letter case.
        if (!lower_matches.insert(ascii_lower(r.match)).second) ++case_twins;
    }
    EXPECT_EQ(forms["user"], 45);
    EXPECT_EQ(forms["none"], 42);
    EXPECT_EQ(forms["email"], 13);
    EXPECT_EQ(forms["other"], 7);
    EXPECT_EQ(dotless_hosts, 3);
    EXPECT_EQ(case_twins, 1);
    int shared = 0;
    // Counts server names that serve more than one row.
    for (const auto& [host, n] : hosts) shared += n > 1 ? 1 : 0;
    EXPECT_EQ(shared, 4);
    // A provider's own address gets its own server, not that of a shorter match text inside it.
    EXPECT_EQ(apply_isp_table("someone@gmail.com", table).pop_server, "pop.gmail.com");
    EXPECT_EQ(apply_isp_table("someone@hotmail.com", table).pop_server, "outlook.office365.com");
    EXPECT_EQ(help_pages().size(), 2U);
    // No table row matches a help page's bare domain, so the table gives no server for those
    // domains.
    for (const HelpPage& p : help_pages()) EXPECT_TRUE(apply_isp_table(p.domain, table).pop_server.empty());
}

TEST(DetectionRules, AddressesCandidatesAndHelpPages) {
    // "@" passes while blanks, control characters, a second '@' or no '@' at all fail.
    EXPECT_TRUE(is_acceptable_address("a@b.test"));
    EXPECT_TRUE(is_acceptable_address("@"));
    for (const char* bad : {"a b@c.test", "a@b@c.test", "abc", "a@b\tc", "a@\x01"}) {
        EXPECT_FALSE(is_acceptable_address(bad)) << bad;
    }
    EXPECT_EQ(user_part("me@x.test"), "me");
    EXPECT_EQ(domain_part("me@x.test"), "x.test");

    // The ten prefixes are tried in this fixed order. A mail server name such as "smtp.x.test" is
    // added as an eleventh candidate, while "short" is not.
    const std::vector<std::string> ten{
        "pop.x.test",     "pop3.x.test",     "mail.x.test",       "mailhost.x.test",   "popmail.x.test",
        "mailbox.x.test", "incoming.x.test", "postoffice.x.test", "pop-server.x.test", "imap.x.test"};
    EXPECT_EQ(probe_candidates("x.test", "short"), ten);
    std::vector<std::string> eleven = ten;
    eleven.push_back("smtp.x.test");
    EXPECT_EQ(probe_candidates("x.test", "smtp.x.test"), eleven);
    // The address "@" tries the bare prefixes; a domain that is no host name gives nothing to ask.
    ASSERT_EQ(probe_candidates("", "").size(), 10U);
    EXPECT_EQ(probe_candidates("", "")[0], "pop.");
    // A domain with a blank yields no candidates even though a mail server name is given.
    EXPECT_TRUE(probe_candidates("x test", "mx host").empty());

    EXPECT_EQ(help_page_for("a@HELPONE.test", kPages), "https://helpone.test/mail");
    // The user part holds "helpone.test", yet the page of helptwo.test, the domain part, is
    // returned.
    EXPECT_EQ(help_page_for("helpone.test@helptwo.test", kPages), "https://two.test/");
    EXPECT_EQ(help_page_for("a@none.test", kPages), "");
}

// Flow fixture with no network: mail_server records each address it is asked about and returns
// `mx`, and the table and pages are the small test ones. No probe port is set.
class DetectionFlow : public ::testing::Test {
  protected:
    DetectionPlatform platform() {
        DetectionPlatform p;
        p.mail_server = [this](const std::string& a) {
            mx_asked.push_back(a);
            return mx;
        };
        p.table = kTable;
        p.pages = kPages;
        return p;
    }
    // Runs against the fixture's own dialog and view, so a test scripts `view` before calling
    // run().
    void run() { detect_account_from_address(tm.m, dialog, view, platform()); }

    test::TestMain tm;
    test::FakeAccountView dialog;
    FakeDetectionView view;
    std::string mx = "mx.example.test";
    std::vector<std::string> mx_asked;
};

TEST_F(DetectionFlow, TheAddressQuestionInsistsOrEndsOnCancel) {
    // Cancel first: the question about the empty address, OK goes back; then a bad address, then
    // blanks around a good one.
    view.addresses = {"", "no-at-sign", "two@at@signs.test", "  anna@example.test "};
    view.ok_answers = {true};
    run();
    // The four asks trace the scripted answers. The empty one gets the "required" question, which
    // OK sends back. The two malformed ones each get kAddressInvalid. The padded address is
    // trimmed and accepted.
    ASSERT_EQ(view.asked.size(), 4U);
    EXPECT_EQ(view.asked[0], std::string(kAskAddressPrompt) + "|" + kAskAddressTitle);
    EXPECT_EQ(view.questions, std::vector<std::string>{kAddressRequired});
    ASSERT_EQ(view.messages.size(), 3U);
    EXPECT_EQ(view.messages[0], kAddressInvalid);
    EXPECT_EQ(view.messages[1], kAddressInvalid);
    EXPECT_EQ(view.messages[2], detected_text());
    // The description is written even on cancel; the second part of this test finds it as the only
    // filled text.
    EXPECT_EQ(dialog.text(AccountField::account_name), kDetectDescription);
    EXPECT_EQ(dialog.text(AccountField::email), "anna@example.test");
    // The mail server is asked once, and only with the trimmed address.
    EXPECT_EQ(mx_asked, std::vector<std::string>{"anna@example.test"});
    EXPECT_EQ(dialog.text(AccountField::smtp_server), "mx.example.test");
    EXPECT_EQ(dialog.text(AccountField::pop_server), "pop.example.test");
    EXPECT_EQ(dialog.text(AccountField::pop_logon), "anna@example.test");
    EXPECT_EQ(tm.m.schedule.account_detected, kDetectedFromTable);
    EXPECT_FALSE(tm.m.schedule.guessed_account);
    // The mail server answer here returns at once and the table supplies the POP server, so the
    // detecting window never comes up.
    EXPECT_EQ(view.detecting_shown, 0);

    // Cancel at the question: only the description is filled and nothing else runs.
    test::FakeAccountView fresh;
    FakeDetectionView cancelled;
    test::TestMain other;
    // `cancelled` has no addresses and no answers, so the empty entry's question is answered
    // Cancel and the flow stops after one ask.
    detect_account_from_address(other.m, fresh, cancelled, platform());
    EXPECT_EQ(cancelled.asked.size(), 1U);
    EXPECT_EQ(fresh.texts.size(), 1U);
    EXPECT_EQ(other.m.schedule.account_detected, kNotDetected);
}

// The address domain "mail.HelpTwo.test" matches the helptwo.test page. Its URL is opened and
// explained, and the detection is marked as help page, while the SMTP box is still filled from the
// mail server.
TEST_F(DetectionFlow, AHelpPageDomainOpensItsPageAndProbesNothing) {
    view.addresses = {"me@mail.HelpTwo.test"};
    // Preset so the check below shows that the flow itself set the help-page outcome.
    tm.m.schedule.account_detected = kNotDetected;
    run();
    EXPECT_EQ(view.detecting_shown, 1);
    EXPECT_EQ(view.detecting_hidden, 1);
    // The window was shown and hidden, yet no caption was set, which proves no candidate was
    // probed.
    EXPECT_TRUE(view.captions.empty()) << "no probe ran";
    EXPECT_EQ(view.urls, std::vector<std::string>{"https://two.test/"});
    EXPECT_EQ(view.messages, std::vector<std::string>{join_paragraphs({kHelpPageLine1, kHelpPageLine2})});
    EXPECT_EQ(tm.m.schedule.account_detected, kDetectedHelpPage);
    EXPECT_EQ(dialog.text(AccountField::smtp_server), "mx.example.test");
    EXPECT_EQ(dialog.text(AccountField::pop_server), "");
}

// ---- probes against real peers ------------------------------------------------------------------

struct ProbePeers : ::testing::Test {
    // A program state on the real clock, because these probes wait on real sockets and a real DNS
    // server.
    test::RealTimeMain live;
    Main& m = live.m;
    test::FakeAccountView dialog;
    FakeDetectionView view;

    // Keeps only the A-record look-ups and strips the "A " prefix, keeping their order, so the
    // checks see which candidate names were resolved and in which order.
    std::vector<std::string> a_queries(const test::DnsPeer& dns) const {
        std::vector<std::string> out;
        for (const std::string& q : dns.queries()) {
            if (q.rfind("A ", 0) == 0) out.push_back(q.substr(2));
        }
        return out;
    }
};

TEST_F(ProbePeers, TheFirstHostThatAnswersTheDummyLogOnIsTaken) {
    test::Pop3Peer pop;
    // pop.: an address where nothing listens (refused); pop3.: no such name; mail.: Dovecot.
    test::DnsPeer dns({.zones = {"test"},
                       .hosts = {{"pop.probe.test", "127.0.0.2"},
                                 {"mail.probe.test", "127.0.0.1"},
                                 {"mailhost.probe.test", "127.0.0.1"},
                                 {"smtp.probe.test", "127.0.0.1"}},
                       .mx = {{"probe.test", "smtp.probe.test"}}});
    Resolver resolver(dns.server(), 1000, 1);
    // The probes resolve candidates through this resolver, so the test DNS decides which names
    // exist.
    m.resolver = &resolver;
    DetectionPlatform platform;
    // A real MX look-up against the same DNS gives "smtp.probe.test", which becomes the SMTP box
    // and the eleventh candidate.
    platform.mail_server = [&](const std::string& address) {
        SmtpMailer mailer;
        return mailer.GetEmailServer(address, dns.server());
    };
    platform.probe_port = pop.port();
    // An empty table leaves probing as the only way to find the POP server.
    platform.table = {};
    view.addresses = {"carol@probe.test"};

    detect_account_from_address(m, dialog, view, platform);

    EXPECT_EQ(dialog.text(AccountField::smtp_server), "smtp.probe.test");
    EXPECT_EQ(m.account.detected_pop_server, "mail.probe.test") << pop.log();
    EXPECT_EQ(dialog.text(AccountField::pop_server), "mail.probe.test");
    // A probe-found server gets the user part as log-on, and the account is marked as guessed.
    EXPECT_EQ(dialog.text(AccountField::pop_logon), "carol");
    EXPECT_TRUE(m.schedule.guessed_account);
    EXPECT_EQ(m.schedule.account_detected, kDetectedByProbe);
    EXPECT_EQ(view.messages, std::vector<std::string>{detected_text()});
    // In order, and none after the host that answered; every candidate still turned the caption.
    EXPECT_EQ(a_queries(dns),
              (std::vector<std::string>{"pop.probe.test", "pop3.probe.test", "mail.probe.test"}));
    // Eleven captions are the ten prefixes plus the MX host. The first two show the caption
    // without and with trailing dots.
    EXPECT_EQ(view.captions.size(), 11U);
    EXPECT_EQ(view.captions[0], "Detecting Account");
    EXPECT_EQ(view.captions[1], "Detecting Account...");
    EXPECT_EQ(view.detecting_hidden, 1);
}

TEST_F(ProbePeers, WhenNoHostAnswersEveryCandidateIsTriedInOrder) {
    // No host records exist, so every candidate fails to resolve and no connection is attempted.
    test::DnsPeer dns({.zones = {"test"}, .hosts = {}, .mx = {{"quiet.test", "smtp.quiet.test"}}});
    Resolver resolver(dns.server(), 1000, 1);
    m.resolver = &resolver;
    DetectionPlatform platform;
    platform.mail_server = [&](const std::string& address) {
        SmtpMailer mailer;
        return mailer.GetEmailServer(address, dns.server());
    };
    platform.table = {};
    view.addresses = {"dave@quiet.test"};

    detect_account_from_address(m, dialog, view, platform);

    // Every candidate is still resolved, including the MX host appended last.
    EXPECT_EQ(a_queries(dns),
              (std::vector<std::string>{"pop.quiet.test", "pop3.quiet.test", "mail.quiet.test",
                                        "mailhost.quiet.test", "popmail.quiet.test", "mailbox.quiet.test",
                                        "incoming.quiet.test", "postoffice.quiet.test",
                                        "pop-server.quiet.test", "imap.quiet.test", "smtp.quiet.test"}));
    // When nothing answers, the outcome stays not detected, nothing is marked guessed and the POP
    // box stays empty.
    EXPECT_EQ(m.schedule.account_detected, kNotDetected);
    EXPECT_FALSE(m.schedule.guessed_account);
    EXPECT_EQ(view.messages,
              std::vector<std::string>{join_paragraphs({kNotDetectedLine1, kNotDetectedLine2})});
    EXPECT_EQ(dialog.text(AccountField::pop_server), "");
}

// A DNS that drops queries keeps every look-up of the detection waiting: the detecting window comes
// up for the first (the mail server's, before any probe) and its status line says, for each name,
// that the detection waits for the DNS and then that it gave no answer.
TEST_F(ProbePeers, ASilentDnsIsNamedInTheDetectingWindow) {
    // A DNS peer that takes queries and never replies.
    test::BlackHoleDns hole;
    Resolver resolver(hole.server(), 200, 1, 300);
    // A look-up still running after 100 ms counts as slow. The waiting statuses checked below come
    // from these waits.
    resolver.set_slow_lookup_after_ms(100);
    m.resolver = &resolver;
    DetectionPlatform platform;
    platform.mail_server = [&](const std::string& address) {
        SmtpMailer mailer;
        // The mailer's MX look-up goes through the same silent resolver, so it too waits and shows
        // in the window. No DNS server is passed directly.
        mailer.set_resolver(m.resolver);
        return mailer.GetEmailServer(address, "");
    };
    platform.table = kTable;
    view.addresses = {"dave@quiet.test"};

    detect_account_from_address(m, dialog, view, platform);

    // The MX look-up asks for the domain itself first. It gives no host, so only the ten prefixes
    // follow, and each name gets a "waiting" line and then a "no answer" line.
    std::vector<std::string> expected;
    for (const char* name :
         {"quiet.test", "pop.quiet.test", "pop3.quiet.test", "mail.quiet.test", "mailhost.quiet.test",
          "popmail.quiet.test", "mailbox.quiet.test", "incoming.quiet.test", "postoffice.quiet.test",
          "pop-server.quiet.test", "imap.quiet.test"}) {
        expected.push_back(std::string(kDetectingDnsWait) + name + "...");
        expected.push_back(std::string(kDetectingDnsNoAnswer) + name + ".");
    }
    EXPECT_EQ(view.statuses, expected);
    EXPECT_EQ(view.detecting_shown, 2) << "for the mail server's look-up, then for the probes";
    EXPECT_EQ(view.detecting_hidden, 1);
    EXPECT_EQ(view.messages,
              std::vector<std::string>{join_paragraphs({kNotDetectedLine1, kNotDetectedLine2})});
    // Nothing about the slow DNS stays flagged after the detection.
    EXPECT_FALSE(resolver.slow_lookup_notice()) << "the detection leaves no notice behind";

    // A provider of the table needs no probe: the window shown for the mail server's look-up goes
    // before the outcome is told.
    FakeDetectionView table_view;
    // "example.test" is a table row, so only the MX look-up's two status lines appear and the
    // window is hidden before the detected message.
    table_view.addresses = {"erin@example.test"};
    test::FakeAccountView table_dialog;
    detect_account_from_address(m, table_dialog, table_view, platform);
    EXPECT_EQ(table_view.statuses,
              (std::vector<std::string>{std::string(kDetectingDnsWait) + "example.test...",
                                        std::string(kDetectingDnsNoAnswer) + "example.test."}));
    EXPECT_EQ(table_view.detecting_shown, 1);
    EXPECT_EQ(table_view.detecting_hidden, 1);
    EXPECT_EQ(table_view.messages, std::vector<std::string>{detected_text()});
}

}  // namespace
}  // namespace qf
