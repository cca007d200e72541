// The scoring chain's order and conditions, read from the log: the chain's own progress lines,
// the body rules' lines and the icon switches (recorded into the same log).
#include "mailcheck/scoring_chain.h"

#include <gtest/gtest.h>

#include <climits>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "mailcheck/message_texts.h"
#include "scoring/point_model.h"
#include "support/fakes.h"
#include "support/log_capture.h"

namespace qf {
namespace {

// The relay-address check's first line (the fixture's header names no relay address).
constexpr const char* kRelayCheck = "enterring dns_blacklist_check";
// The known-senders test, run for the sender and for the recipients.
constexpr const char* kEntering = "time entering search_known_senders: 36000";
constexpr const char* kExiting = "time exiting search_known_senders: 36000";

class RecordingIcon final : public CheckingIconView {
  public:
    explicit RecordingIcon(Main& m) : m_(m) {}
    void icon_on() override { write_log(m_, "<icon on>"); }
    void icon_off() override { write_log(m_, "<icon off>"); }

  private:
    Main& m_;
};

class ScoringChainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& msg = m.message;
        msg.message_from = "Sender <sender@example.test>";
        msg.message_subject = "hello";
        msg.message_body = "<p>Hello there, a plain note.</p>";
        msg.message_text = make_message_text(msg.message_body);
        msg.message_nohtml = "Hello there, a plain note";
        msg.message_altbody = "Hello there, a plain note. Nothing more to say.";
        msg.message_raw = "Received: from relay\r\nSubject: hello\r\n\r\n" + msg.message_body;
        msg.message_header = "Received: from relay\r\nSubject: hello\r\n";
        msg.message_size = 5000;
        msg.check_start_time = t.clock.timer() - 0.5;
        m.account.users_email = "me@home.test";
        m.info.report_title = "Quillfen Spam Report 7Kq2";
        ctx.message_bodyformat = 0;
        ctx.from_address = "sender@example.test";
        ctx.icon = &icon;
    }

    std::vector<std::string> run() {
        fill_search_text(m);
        log.clear();
        run_scoring_chain(m, ctx);
        return log.lines();
    }

    // The lines of a plain run, from the first progress line to the end of the body rules.
    std::vector<std::string> plain_run(bool override_first) const {
        std::vector<std::string> l{"Checking for hidden recovered string"};
        if (override_first) {
            l.push_back("Processing Bad Phrases and Attachment Checking First");
            l.push_back("Checking Known Bad Phrases");
        }
        for (const char* s : {"Elapsed Time: 0.5",
                              kEntering,
                              kExiting,
                              kEntering,
                              kExiting,
                              "Elapsed After Mitigating Phrase Check: 0.5",
                              "entering heavy_obfuscation_check",
                              "Checking Known Good Phrases",
                              "Elapsed After Remove Check: 0.5",
                              "Elapsed After Search Count: 0.5",
                              "<icon off>",
                              "<icon on>",
                              "Elapsed After Common Phrase Check: 0.5",
                              "0 points for subject characters",
                              "Elapsed After Subject and Sender Check: 0.5",
                              "not at 2x cap - doing URL's and images",
                              "Doing URL check...",
                              "No URLs found in message - checking out sender's domain: example.test",
                              "Will show up as a URL - reducing spam_index by 70 points",
                              "Elapsed After URL Check: 0.5",
                              "Elapsed After Checking Images: 0.5"})
            l.push_back(s);
        if (!override_first) {
            l.push_back("Processing Bad Phrases and Attachment Checking Last");
            l.push_back("Checking Known Bad Phrases");
        }
        const auto b = body_info();
        l.insert(l.end(), b.begin(), b.end());
        return l;
    }

    // The header check on the fixture's one Received line from a foreign domain: 275 + 90 points.
    static std::vector<std::string> header_check() {
        return {"Under spam threshhold - doing header check",
                "hand off server:  rela",
                "originating system:  rela",
                "Same Domain: False",
                "Server Count: 1",
                "Different domain, but only one SMTP server found in header - 275 points",
                "Different domain / one SMTP / not addressed directly to me - 90 points",
                "Doing dialup check since different domain / single server"};
    }
    static constexpr int32_t kHeaderCheckPoints = 275 + 90;

    static std::vector<std::string> lame_domain_check() {
        return {"Under spam threshhold - doing lame_domain check", "in lame_domain check"};
    }

    // The body rules' four information lines for the fixture's message.
    std::vector<std::string> body_info() const {
        return {"Body Format: 0", "Altbody length: " + std::to_string(m.message.message_altbody.size()),
                "HTML Body length: " + std::to_string(m.message.message_text.size()),
                "RAW Message Length: " + std::to_string(m.message.message_raw.size())};
    }

    static std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    test::TestMain t;
    Main& m = t.m;
    test::LogCapture log{m};
    RecordingIcon icon{m};
    ScoringContext ctx;
};

TEST_F(ScoringChainTest, PlainMessageRunsEveryStepInOrder) {
    EXPECT_EQ(run(), plus(plain_run(false), plus(header_check(), {kRelayCheck})));
    EXPECT_TRUE(ctx.filtered);
    EXPECT_FALSE(ctx.is_report);
    EXPECT_EQ(m.message.spam_index, kHeaderCheckPoints - 70);  // a body without an address
}

TEST_F(ScoringChainTest, KnownBadPhrasesComeFirstWithSendersOverride) {
    m.settings.senders_override = true;
    EXPECT_EQ(run(), plus(plain_run(true), plus(header_check(), {kRelayCheck})));
}

TEST_F(ScoringChainTest, SenderDomainRuleOnlyForEnglishUsers) {
    m.us_or_aus = 1;
    EXPECT_EQ(run(), plus(plain_run(false), plus(header_check(), plus(lame_domain_check(), {kRelayCheck}))));
}

TEST_F(ScoringChainTest, ConservativeLevelSkipsTheHeaderRulesExactly) {
    m.us_or_aus = 1;
    m.settings.filter_setting = "conservative";
    m.settings.spam_threshold = 2700;
    EXPECT_EQ(run(), plus(plain_run(false), {kRelayCheck}));
    m.message.spam_index = 0;
    m.settings.filter_setting = "Conservative";  // compared with case
    EXPECT_EQ(run(), plus(plain_run(false), plus(header_check(), plus(lame_domain_check(), {kRelayCheck}))));
}

// The late steps look at the score as the step before them left it (the URL check takes 70 off
// first: the body holds no address).
TEST_F(ScoringChainTest, HeaderStepsTakeTheScoreOfTheirMoment) {
    ctx.reply_to = "other@example.test";  // the first body rule adds 350
    const std::vector<std::string> body = plus({"From and Reply to are different / 350"}, body_info());
    struct Case {
        int32_t start;
        std::vector<std::string> tail;
        int32_t end;
    };
    const Case cases[] = {
        // Under the threshold after the body rules: the header check's 365 then lift the score
        // over it, so the relay check stays out.
        {1169, plus(body, header_check()), 1169 - 70 + 350 + kHeaderCheckPoints},
        {1170, body, 1170 - 70 + 350},
        {700, plus(body, plus(header_check(), {kRelayCheck})), 700 - 70 + 350 + kHeaderCheckPoints},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        m.message.spam_index = c.start;
        const auto lines = run();
        auto first_body = std::find(lines.begin(), lines.end(), body[0]);
        ASSERT_NE(first_body, lines.end());
        std::vector<std::string> tail(first_body, lines.end());
        EXPECT_EQ(tail, c.tail);
        EXPECT_EQ(m.message.spam_index, c.end);
    }
}

// The German words between the icon switches of the second phrase table, the image rules
// between the URL and image progress lines; the German words only for English users.
TEST_F(ScoringChainTest, GermanWordsAndImagesRunInTheirPlaces) {
    m.message.message_raw += " und der das ";
    m.message.message_text = "<p><img src=\"t.gif?\"></p>";
    const auto between = [](const std::vector<std::string>& lines, const std::string& first,
                            const std::string& last) {
        const auto a = std::find(lines.begin(), lines.end(), first);
        const auto b = std::find(a, lines.end(), last);
        return a == lines.end() || b == lines.end() ? std::vector<std::string>{}
                                                    : std::vector<std::string>(a + 1, b);
    };
    for (const int16_t english : {1, 0}) {
        SCOPED_TRACE(english);
        m.us_or_aus = english;
        m.message.spam_index = 0;
        const auto lines = run();
        EXPECT_EQ(
            between(lines, "<icon off>", "<icon on>"),
            english ? std::vector<std::string>{"Language is English - but email looks German! - 1100 points"}
                    : std::vector<std::string>{});
        EXPECT_EQ(between(lines, "Elapsed After URL Check: 0.5", "Elapsed After Checking Images: 0.5"),
                  (std::vector<std::string>{"Image Found: src=\"t.gif?\"", "'?' in image - 170 points",
                                            "width location: 0", "height location: 0",
                                            "couldn't find height / width - 155 points"}));
    }
}

TEST_F(ScoringChainTest, OwnReportEndsTheChainWithScoreZero) {
    m.message.spam_index = 500;
    m.message.message_text = "Quillfen Spam Report 7Kq2 If you would like to recover";
    EXPECT_EQ(
        run(),
        (std::vector<std::string>{
            "Checking for hidden recovered string", "Elapsed Time: 0.5", "[report title] - skipping filters",
            kEntering, kExiting, kEntering, kExiting,
            "Message not filtered - sender / recipient on whitelist (or other previously logged reason)"}));
    EXPECT_EQ(m.message.spam_index, 0);
    EXPECT_TRUE(ctx.is_report);
    EXPECT_FALSE(ctx.filtered);
}

TEST_F(ScoringChainTest, ReportTitleIsComparedWithCaseAndNeverEmpty) {
    m.message.message_text = "quillfen spam report 7kq2";
    run();
    EXPECT_FALSE(ctx.is_report);
    m.info.report_title.clear();
    run();
    EXPECT_FALSE(ctx.is_report);
    EXPECT_TRUE(ctx.filtered);
}

TEST_F(ScoringChainTest, FlagsAndDerivedValuesAreSetBeforeTheirSteps) {
    m.message.stopped_filtering = true;  // left from an earlier message
    m.message.whack_url = 1;             // the body rules must see the URL check's own value
    m.message.message_subject = "a.b";
    ctx.message_bodyformat = 0;
    m.message.attachment_count = 4;
    ctx.to_recipients = {{"a@x.test", "A"}, {"b@x.test", ""}};
    ctx.cc_recipients = {{"c@x.test", "C"}};
    const auto lines = run();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "not at 2x cap - doing URL's and images"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "bodyformat0 + '.' in subject + whackurl - 200"),
              lines.end());
    EXPECT_EQ(m.message.attachment_count, 0);  // the parser could not count: not the earlier message's count
    EXPECT_EQ(ctx.recipient_text, "a@x.testAb@x.testc@x.testC");
    EXPECT_EQ(m.message.senderdomain, "example.test");
    EXPECT_EQ(m.account.user_domain, "home.test");
    ctx.parser_attachment_count = 3;
    run();
    EXPECT_EQ(m.message.attachment_count, 3);
}

TEST_F(ScoringChainTest, OverflowOutsideTheSkippingStepsLeavesTheChain) {
    ctx.reply_to = "other@example.test";
    m.message.spam_index = INT32_MAX - 100;
    fill_search_text(m);
    EXPECT_THROW(run_scoring_chain(m, ctx), ScoreOverflow);
    EXPECT_EQ(m.message.spam_index, INT32_MAX - 100);  // the first step to overflow left it as it was
    EXPECT_EQ(m.message.prepared_search, nullptr);     // dropped on the way out
}

}  // namespace
}  // namespace qf
