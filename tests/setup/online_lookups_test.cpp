// The version check and the blacklist-zone fetch: how replies are judged, the questions and their
// flags, and the downloads themselves against a real HTTPS server and DNS server on loopback.
#include "setup/online_lookups.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/program_state.h"
#include "platform/resolver.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "platform/web_download.h"
#include "setup/options_dialog.h"
#include "support/fake_keyring.h"
#include "support/fake_options_view.h"
#include "support/fakes.h"
#include "support/peers.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// The two parts are joined by two carriage returns, as are the other two-part messages in these
// tests.
const std::string kUnreachable = std::string(kUpdatesUnreachable1) + "\r\r" + kUpdatesUnreachable2;
// The zone error and the offer both end with the lookup host set below, quillfen.test.
const std::string kZoneError = std::string(kBlacklistError) + "quillfen.test.";
const std::string kOffer = std::string(kBlacklistOffer) + "quillfen.test?";

class LookupsTest : public ::testing::Test {
  protected:
    // Both stores are wired into m before the dialog uses them; download is replaced by a lookup
    // in replies that records each requested path and answers an unknown path with an empty text.
    LookupsTest() {
        m.store = &store;
        m.secrets = &secrets;
        lookups.host = "quillfen.test";
        lookups.version = "2.1o";
        lookups.download = [this](const std::string& path) {
            requests.push_back(path);
            return replies.count(path) != 0 ? replies[path] : std::string();
        };
    }
    OptionsPlatform platform() {
        // Routes the dialog's platform hooks back into lookups, so a button in the dialog runs the
        // same code the tests also call directly.
        OptionsPlatform p;
        p.check_for_updates = [this](OptionsDialog& d) { lookups.check_for_updates(d); };
        p.set_blacklist_server = [this](OptionsDialog& d) { lookups.set_blacklist_server(d); };
        p.blacklist_ticked = [this](OptionsDialog& d, bool aggressive) {
            lookups.blacklist_ticked(d, aggressive);
        };
        return p;
    }

    test::TestMain tm;
    Main& m = tm.m;
    test::TempDir dir;
    SettingsStore store{dir.file("settings.ini")};
    // The raw pointer stays usable by the tests while Secrets owns the keyring through the
    // unique_ptr.
    test::FakeKeyring* keyring = new test::FakeKeyring;
    Secrets secrets{std::unique_ptr<Keyring>(keyring), [](const std::string&) {}};
    test::FakeOptionsView view;
    OnlineLookups lookups;
    std::map<std::string, std::string> replies;
    std::vector<std::string> requests;
    // Built last, after lookups, replies and requests, since the hooks from platform reach them
    // through this.
    OptionsDialog options{m, view, nullptr, platform()};
};

TEST_F(LookupsTest, VersionRepliesAreJudgedByLengthThenCompared) {
    struct Case {
        std::string reply;
        std::string message;
        bool new_version;
    };
    const std::string new_text = std::string(kUpdatesNew1) + "2.0\r\r" + kUpdatesNew2;
    // Replies of three to seven characters are judged, and any that differs from the running
    // version, even the lower 2.0, is offered as new; surrounding blanks are ignored, but a
    // newline is not and shows up in the message.
    const std::vector<Case> cases = {
        {"2.1o", kUpdatesCurrent, false},
        {"  2.1o ", kUpdatesCurrent, false},
        {"2.1o\n", std::string(kUpdatesNew1) + "2.1o\n\r\r" + kUpdatesNew2, true},
        {"2.0", new_text, true},
        {"2.", kUnreachable, false},
        {"1234567", std::string(kUpdatesNew1) + "1234567\r\r" + kUpdatesNew2, true},
        {"12345678", kUnreachable, false},
        {"", kUnreachable, false},
    };
    for (const Case& c : cases) {
        replies[kVersionPath] = c.reply;
        view.messages.clear();
        // A newer version closes the dialog itself; otherwise cancel closes it so that show
        // returns.
        view.on_show = [&] {
            options.check_for_updates();
            if (view.visible) options.cancel();
        };
        // show returns 1 only on the new-version path.
        const int32_t launch = options.show();
        EXPECT_EQ(view.messages, (std::vector<std::string>{c.message})) << c.reply;
        EXPECT_EQ(launch, c.new_version ? 1 : 0) << c.reply;
        // A newer version closes the dialog through OK, which stores the settings.
        EXPECT_EQ(store.get_setting("Global", "check_frequency", "<none>") != "<none>", c.new_version)
            << c.reply;
        // Clears the Global section so each case starts with nothing stored.
        store.delete_setting("Global");
    }
}

TEST_F(LookupsTest, ABuildWithoutASiteSaysItHasNoUpdateService) {
    // no_site marks a build with no update site; the replaced download records whether anything
    // was asked.
    lookups.no_site = true;
    bool asked = false;
    lookups.download = [&](const std::string&) {
        asked = true;
        return std::string("9.9");
    };
    view.on_show = [&] {
        options.check_for_updates();
        if (view.visible) options.cancel();
    };
    EXPECT_EQ(options.show(), 0);
    EXPECT_EQ(view.messages, std::vector<std::string>{kUpdatesNoService});
    EXPECT_FALSE(asked) << "nothing is sent";
}

TEST_F(LookupsTest, ZoneRepliesAreTakenOnlyAtTheRightLengthAndAsDnsNames) {
    struct Case {
        std::string reply;
        std::string zone;  // "" = refused with the connection error
    };
    // Lengths 10 to 29 are taken, counted before trimming: the 30-character reply with its
    // trailing blank is refused, while " bl.example " is taken and trimmed. A newline, markup, a
    // blank inside or a single label is refused.
    const std::vector<Case> cases = {
        {"bl.example", "bl.example"},                                        // 10
        {"b.example", ""},                                                   // 9
        {"zones.blacklist.example.test", "zones.blacklist.example.test"},    // 28
        {"zones.blacklist.example.test9", "zones.blacklist.example.test9"},  // 29
        {"zones.blacklist.example.test9 ", ""},                              // 30 with its blank
        {" bl.example ", "bl.example"},
        {"bl.example\n", ""},
        {"<b>x</b>.example", ""},
        {"bl example.ok", ""},
        {"singlelabelzone", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        replies[kBlacklistPath] = c.reply;
        requests.clear();
        view.messages.clear();
        // A previous zone, so that a refusal can be seen to keep it.
        options.set_blacklist_server("before.example");
        lookups.get_blacklist_server(options);
        EXPECT_EQ(options.blacklist_server(), c.zone.empty() ? "before.example" : c.zone) << c.reply;
        EXPECT_EQ(view.messages,
                  c.zone.empty() ? std::vector<std::string>{kZoneError} : std::vector<std::string>{})
            << c.reply;
        // An empty first reply ends the fetch after one request.
        EXPECT_EQ(requests.size(), c.reply.empty() ? 1u : 2u) << "fetched twice, the second one counts";
    }
}

TEST_F(LookupsTest, TheFetchIsOfferedOncePerOpeningAfterYesAndTheInputBoxKeepsTheZoneOnCancel) {
    replies[kBlacklistPath] = "fetched.example";
    view.on_show = [&] {
        // Each click takes its answers from these queues; an empty input answer stands for Cancel.
        view.yes_no_answers = {false};
        view.input_answers = {""};
        options.dnsbl_server_clicked();  // No: nothing fetched, the box shows the layout's zone
        view.yes_no_answers = {true};
        view.input_answers = {""};
        options.dnsbl_server_clicked();  // Yes: fetched; Cancel keeps it
        view.input_answers = {"typed.example "};
        options.dnsbl_server_clicked();  // no question any more; the typed zone without its blank
        options.cancel();
    };
    options.show();
    // The offer comes at the first two clicks only: No leaves it open, and Yes uses it up for this
    // opening.
    EXPECT_EQ(view.questions, (std::vector<std::string>{kOffer, kOffer}));
    // The first box shows the built-in zone since nothing was fetched; after the fetch both later
    // boxes default to the fetched zone.
    EXPECT_EQ(view.input_defaults,
              (std::vector<std::string>{kBuiltInBlacklistZone, "fetched.example", "fetched.example"}));
    // The dialog's zone is the typed one, trimmed, even after cancel.
    EXPECT_EQ(options.blacklist_server(), "typed.example");
    ASSERT_EQ(view.inputs.size(), 3u);
    EXPECT_EQ(view.inputs[0].title, kBlacklistTitle);
    EXPECT_EQ(view.inputs[0].prompt, kBlacklistPrompt);
}

// A typed zone is taken trimmed, and only as a DNS name: anything else is refused with a message
// while the dialog is open, and the box comes again with the refused text until the user types a
// zone or cancels, which keeps the zone as it was.
TEST_F(LookupsTest, ATypedZoneIsTrimmedAndRefusedWhenItIsNoDnsName) {
    struct Case {
        std::vector<std::string> answers;  // what the user types, box after box ("" = Cancel)
        std::string zone;                  // the zone afterwards
        size_t refused;                    // the first answers, each refused with a message
    };
    // An all-blank answer is refused like any other text rather than taken as Cancel; only an
    // empty answer cancels.
    const std::vector<Case> cases = {
        {{"bl.example.test"}, "bl.example.test", 0},
        {{"bl.example.test "}, "bl.example.test", 0},
        {{" \tbl.example.test\r\n"}, "bl.example.test", 0},
        {{"bl example.test", "bl.example.test"}, "bl.example.test", 1},
        {{"http://bl.example.test", ""}, "kept.example.test", 1},
        {{"bl.example.test:53", "bl_x.example.test", "-bl.example.test", "single", "   ", ""},
         "kept.example.test",
         5},
        {{""}, "kept.example.test", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.front());
        view.messages.clear();
        view.input_defaults.clear();
        options.set_blacklist_fetched(true);  // no offer to fetch: only the box
        options.set_blacklist_server("kept.example.test");
        // A refused answer makes the box come again, so each case queues all its answers at once.
        view.input_answers = {c.answers.begin(), c.answers.end()};
        lookups.set_blacklist_server(options);
        EXPECT_EQ(options.blacklist_server(), c.zone);
        // Every refused answer is named in a message and shown again in the next box.
        std::vector<std::string> messages;
        // not_a_zone_message quotes the answer exactly as typed.
        for (size_t i = 0; i < c.refused; ++i) messages.push_back(not_a_zone_message(c.answers[i]));
        EXPECT_EQ(view.messages, messages);
        std::vector<std::string> defaults{"kept.example.test"};
        // Each answer but the last was refused and becomes the default of the next box, after the
        // kept zone in the first.
        for (size_t i = 0; i + 1 < c.answers.size(); ++i) defaults.push_back(c.answers[i]);
        EXPECT_EQ(view.input_defaults, defaults);
        EXPECT_TRUE(view.input_answers.empty()) << "every box was answered";
    }
    EXPECT_EQ(not_a_zone_message("a b"),
              "'a b' is not a DNS name, so Quillfen cannot use it as the DNS Blacklist Server. Please enter "
              "the zone's name only, such as bl.example.org.");
}

TEST_F(LookupsTest, ATypedZoneIsStoredAndShownAgainAtTheNextOpening) {
    view.on_show = [&] {
        view.yes_no_answers = {false};  // no fetch
        view.input_answers = {"typed.example.test "};
        options.dnsbl_server_clicked();
        options.save_options();
    };
    options.show();
    // The zone is stored trimmed; at the next opening the box defaults to the stored zone, and
    // Cancel leaves the stored value alone.
    EXPECT_EQ(store.get_setting("Global", "blacklist_server"), "typed.example.test");
    view.on_show = [&] {
        view.yes_no_answers = {false};
        view.input_answers = {""};
        options.dnsbl_server_clicked();
        options.save_options();
    };
    options.show();
    EXPECT_EQ(view.input_defaults.back(), "typed.example.test") << "the zone as stored, not the built-in one";
    EXPECT_EQ(store.get_setting("Global", "blacklist_server"), "typed.example.test");
}

TEST_F(LookupsTest, TickingOffersTheFetchUntilAcceptedButTheAggressiveNoteAsksAlways) {
    // An empty reply makes the fetch fail, yet the dialog marks it done, so a second tick does not
    // offer it again.
    replies[kBlacklistPath] = "";  // offline: the fetch fails, and still counts as done
    view.on_show = [&] {
        view.yes_no_answers = {true};
        lookups.blacklist_ticked(options, false);
        lookups.blacklist_ticked(options, false);  // not asked again
        view.yes_no_answers = {false};
        // Aggressive still asks, with its note in front of the offer; the answer No fetches
        // nothing, so only one zone error appears.
        lookups.blacklist_ticked(options, true);  // asked with the note even so
        options.cancel();
    };
    options.show();
    EXPECT_EQ(view.questions,
              (std::vector<std::string>{kOffer, std::string(kBlacklistAggressiveNote) + "\r\r" + kOffer}));
    EXPECT_EQ(view.messages, (std::vector<std::string>{kZoneError}));
    EXPECT_TRUE(options.blacklist_fetched());
}

// A build whose web base is the ".invalid" default has no site behind it: no button or tick of the
// dialog offers what only that site could give, none of them names its host, and nothing is asked
// of it. The zone is typed by hand.
TEST_F(LookupsTest, ABuildWithoutASiteOffersNothingOnlyTheSiteCouldGive) {
    // The host ends in .invalid, so any message naming it would show in the check below.
    lookups.no_site = true;
    lookups.host = "quillfen.invalid";
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> messages;
        size_t input_boxes;  // the zone's input box, which needs no site
    };
    const std::vector<Case> cases = {
        {"Check for Updates", [&] { options.check_for_updates(); }, {kUpdatesNoService}, 0},
        {"Set Blacklist Server", [&] { options.dnsbl_server_clicked(); }, {}, 1},
        {"Enable DNS blacklist support",
         [&] {
             // The tick is set on the view first, as a user's click would set it, before the
             // dialog handles it.
             view.click(OptionsTick::dnsbl);
             options.dnsbl_clicked();
         },
         {},
         0},
        // Aggressive ticks the blacklist box and says so, with no question after the note.
        {"Aggressive", [&] { options.aggressive_clicked(); }, {kBlacklistAggressiveNote}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.messages.clear();
        view.questions.clear();
        view.inputs.clear();
        requests.clear();
        view.input_answers = {"typed.example.test"};
        view.on_show = [&] {
            c.act();
            if (view.visible) options.cancel();
        };
        // show returns 0 in every case, since no new version can be found.
        EXPECT_EQ(options.show(), 0);
        EXPECT_EQ(view.questions, std::vector<std::string>{}) << "nothing is offered";
        EXPECT_EQ(view.messages, c.messages);
        EXPECT_EQ(view.inputs.size(), c.input_boxes);
        EXPECT_EQ(requests, std::vector<std::string>{}) << "nothing is sent";
        // No message names the host.
        for (const std::string& text : view.messages)
            EXPECT_EQ(text.find("invalid"), std::string::npos) << text;
        // Nothing counts as fetched when the fetch was never offered.
        EXPECT_FALSE(options.blacklist_fetched());
    }
    EXPECT_TRUE(view.checked(OptionsTick::dnsbl)) << "the box is ticked all the same";
}

// ---- the downloads against real servers -------------------------------------------------------

class WebDownloadTest : public ::testing::Test {
  protected:
    test::TestCa ca;
    // The DNS peer answers quillfen.test with the loopback address, so the download reaches the
    // local HTTPS peer through a real lookup.
    test::DnsPeer dns{test::DnsConfig{{"test"}, {{"quillfen.test", "127.0.0.1"}}}};
    Resolver resolver{dns.server(), 1000, 1};

    // Only the test CA is trusted, and the base URL carries the peer's port.
    WebDownload get(const test::HttpPeer& http, const std::string& host, const std::string& path) {
        WebDownloadOptions options;
        options.ca_file = ca.cert_path();
        options.connect_timeout_ms = 3000;
        options.total_timeout_s = 10;
        return web_download("https://" + host + ":" + std::to_string(http.port()), path, resolver, options);
    }
};

TEST_F(WebDownloadTest, FetchesOverVerifiedTlsAndCutsLongReplies) {
    // The peer serves the version file and a big file under a certificate signed by the test CA.
    test::HttpPeer http(
        test::HttpOptions{{{"/qfver.txt", "2.1o"}, {"/big.txt", std::string(1024, 'x'), 10240}},
                          true,
                          test::CertKind::Trusted,
                          &ca});
    const WebDownload version = get(http, "quillfen.test", "/qfver.txt");
    EXPECT_EQ(version.outcome, WebDownload::Outcome::ok) << version.error;
    EXPECT_EQ(version.body, "2.1o");
    const WebDownload big = get(http, "quillfen.test", "/big.txt");
    EXPECT_EQ(big.outcome, WebDownload::Outcome::ok) << big.error;
    EXPECT_TRUE(big.cut);
    // The body is cut to the default cap and cut is set, yet the outcome stays ok.
    EXPECT_EQ(big.body, std::string(WebDownloadOptions{}.cap, 'x'));
    const WebDownload missing = get(http, "quillfen.test", "/blacklist.txt");
    // A path the peer does not serve fails with an empty body, though the request itself reached
    // the server.
    EXPECT_EQ(missing.outcome, WebDownload::Outcome::failed);
    EXPECT_TRUE(missing.body.empty());
    EXPECT_EQ(http.requests(), (std::vector<std::string>{"/qfver.txt", "/big.txt", "/blacklist.txt"}));
}

TEST_F(WebDownloadTest, ANameThatDoesNotResolveSendsNothingAndAnUntrustedServerGivesNothing) {
    test::HttpPeer http(test::HttpOptions{{{"/qfver.txt", "2.0"}}, true, test::CertKind::SelfSigned, &ca});
    const WebDownload unresolved = get(http, "nowhere.test", "/qfver.txt");
    // A name the DNS peer cannot resolve is reported as offline, not as failed.
    EXPECT_EQ(unresolved.outcome, WebDownload::Outcome::offline);
    const WebDownload untrusted = get(http, "quillfen.test", "/qfver.txt");
    // The self-signed certificate is refused, so the untrusted download fails with no body.
    EXPECT_EQ(untrusted.outcome, WebDownload::Outcome::failed);
    EXPECT_TRUE(untrusted.body.empty());
    EXPECT_TRUE(http.requests().empty()) << "no request reached the server";

    // The reserved default base is not even looked up.
    const size_t asked = dns.queries().size();
    const WebDownload offline = web_download("https://quillfen.invalid", "/qfver.txt", resolver);
    EXPECT_EQ(offline.outcome, WebDownload::Outcome::offline);
    // The query count is compared rather than checked for zero, since the earlier lookups in this
    // test were already counted.
    EXPECT_EQ(dns.queries().size(), asked);
}

}  // namespace
}  // namespace qf
