// The examination of one message: fetched (or only its header), split by the check's own parser,
// the message state filled, and scored by the real scoring chain, read back as the exact log.
#include "mailcheck/examine_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_rig.h"
#include "core/program_state.h"
#include "mailcheck/pop3_requests.h"
#include "platform/message_parser.h"
#include "support/fake_pop3_client.h"
#include "support/fakes.h"
#include "support/log_capture.h"

namespace qf {
namespace {

// A stock-tip spam message as it arrives: a relay, a Reply-To other than the sender,
// multipart/alternative with a quoted-printable HTML part.
const std::string kFixture =
    "Return-Path: <bounce@mailer.example.test>\r\n"
    "Received: from mailer.example.test (mailer.example.test [192.0.2.45])\r\n"
    "\tby mx.home.test with ESMTP id 4F1A2; Tue, 3 Jun 2025 09:14:02 +0000\r\n"
    "From: \"Market Watch\" <alerts@mailer.example.test>\r\n"
    "Reply-To: desk@picks.example.test\r\n"
    "To: alice@home.test\r\n"
    "Cc: Bob <bob@home.test>\r\n"
    "Subject: =?utf-8?Q?Hot_pick=3A_ACMX_up_300=25?=\r\n"
    "Date: Tue, 3 Jun 2025 09:14:00 +0000\r\n"
    "Message-ID: <pick-4711@mailer.example.test>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"=_alt\"\r\n"
    "\r\n"
    "--=_alt\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Company: Acme Mining - Stock: ACMX\r\n"
    "Current Price: 0.12 | Buy: now\r\n"
    "--=_alt\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "<html><body><p>Company: <b>Acme Mining</b> - Stock: ACMX</p>\r\n"
    "<p>Current Price: 0.12 | Buy: <a href=3D\"http://picks.example.test/\">now</a></p></body></html>\r\n"
    "--=_alt--\r\n";

class ExamineMessageTest : public ::testing::Test {
  protected:
    ExamineMessageTest() {
        m.components.popmsg = std::make_shared<MessageParser>();
        attach_popmain(m, client);
        t.pump.on_deliver = [this] { client->deliver_pending(); };
        client->on_request = [this](test::FakePop3Client& c, const test::FakePop3Client::Call& call) {
            if (call.what == "retrieve" && !fail_retrieve) {
                c.answer(call, 1, [](Pop3Events& e) { e.OnRetrieved(kFixture, 1); });
            } else if (call.what == "retrieve") {
                c.answer(call, 1, [](Pop3Events& e) { e.onerror(kPop3ErrRetrieve, "busy"); });
            } else if (call.what == "getmsgheader") {
                const std::string head = kFixture.substr(0, kFixture.find("\r\n\r\n") + 4);
                c.answer(call, 1, [head](Pop3Events& e) { e.ongetmsgheader(head, 1); });
            }
        };
        m.settings.spam_threshold = 1450;
        m.settings.filter_setting = "normal";
        m.us_or_aus = 1;
        m.account.users_email = "alice@home.test";
        m.info.report_title = "Quillfen Spam Report 7Kq2";
        m.message.message_id = "deal4711qf_uniq815";
        m.message.check_start_time = t.clock.timer();
        // Every elapsed time reads 0.25: a wait's sleep moves the clock to that moment.
        t.clock.on_sleep = [this] { t.clock.set_timer(m.message.check_start_time + 0.25); };
    }

    std::vector<std::string> examine(const Scorer& scorer) {
        log.clear();
        result = examine_message(m, 1, parser, &tray, scorer);
        return log.lines();
    }

    test::TestMain t;
    Main& m = t.m;
    test::LogCapture log{m};
    std::shared_ptr<test::FakePop3Client> client = std::make_shared<test::FakePop3Client>();
    MessageParser parser;
    test::FakeCheckTray tray;
    bool fail_retrieve = false;
    FetchResult result = FetchResult::session_lost;
};

// The fetch, the fill and the whole scoring chain on one real message, line for line. The
// message goes over the threshold in the body rules, so the header and relay checks stay out.
TEST_F(ExamineMessageTest, GoldenLogOfOneMessage) {
    const auto lines = examine([](Main& mm, ScoringContext& ctx) { run_scoring_chain(mm, ctx); });
    const std::vector<std::string> expected{
        "Setting Icon to ON",
        "About to get raw content",
        "entered raw_content sub",
        "issuing popmain.retrieve",
        "waiting for popmain.retrieve",
        "popmain_OnRetrieved event",
        "about to do POPMSG.RawContent = sData",
        "sdata assigned to popmsg.rawcontent",
        "done waiting for popmain.retrieve",
        "assigning rawcontent to message_raw",
        "assigning getbodytext to raw_text",
        "assigning bodyformat to message_bodyformat",
        "assigning message_altbody",
        "assigning message_nohtml",
        "Message ID: deal4711qf_uniq815",
        "From: \"Market Watch\" <alerts@mailer.example.test> alerts@mailer.example.test",
        "Subject: Hot pick: ACMX up 300%",
        "Checking for hidden recovered string",
        "Elapsed Time: 0.25",
        "time entering search_known_senders: 36000.25",  // the sender (no lists in this store)
        "time exiting search_known_senders: 36000.25",
        "time entering search_known_senders: 36000.25",  // the recipients
        "time exiting search_known_senders: 36000.25",
        "Elapsed After Mitigating Phrase Check: 0.25",
        "entering heavy_obfuscation_check",  // a body of 200 bytes or fewer is not searched
        "Checking Known Good Phrases",
        "Found: Current Price: / 250",
        "Elapsed After Remove Check: 0.25",
        "Elapsed After Search Count: 0.25",
        "Found: <b> / 15",
        "Found: <a href=\"http / 30",
        "Found: current price: / 200",
        "Found: hot pick / 600",
        "Last string found in subject: hot pick / 600",
        "Found: up 300% / 625",
        "Last string found in subject: up 300% / 625",
        "Found: %c / 60",
        "Found: CURRENT PRICE: / 650",
        "Elapsed After Common Phrase Check: 0.25",
        "Found: 3in title",
        "Found: 0in title",
        "Found: 0in title",
        "Found: %in title",
        "120 points for subject characters",
        "Found in Subject: hot / 70",
        "Found in Subject: % / 100",
        "Elapsed After Subject and Sender Check: 0.25",
        "Hit 3x the spam index and stopped filtering at somepoint",  // the URL and image steps do not run
        "To alice@home.test / -400",
        "Processing Bad Phrases and Attachment Checking Last",
        "Checking Known Bad Phrases",
        "From and Reply to are different / 350",
        "Body Format: 2",
        "Altbody length: 66",     // the plain part, its line break kept as CR LF, the last one not
        "HTML Body length: 151",  // the HTML part with line ends and "-" made blanks, pairs collapsed
        "RAW Message Length: 909",
        "probable stock spam - 2600 points",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(result, FetchResult::whole);
    // The common phrase table's 3405 (its subject repeats among them).
    EXPECT_EQ(m.message.spam_index, 350 + 2600 + 250 + 120 + 70 + 100 - 400 + 3405);
    EXPECT_EQ(m.message.message_raw, kFixture);
    EXPECT_EQ(m.message.message_header, kFixture.substr(0, kFixture.find("\r\n\r\n") + 2));
    EXPECT_EQ(m.message.attachment_count, 0);
    EXPECT_EQ(m.message.senderdomain, "mailer.example.test");
    EXPECT_EQ(tray.ons, 2);  // the fetch, and again after the second phrase table
    EXPECT_EQ(tray.offs, 1);
    EXPECT_TRUE(m.components.popmsg->RawContent().empty()) << "the message lives in the check's own parser";
    EXPECT_EQ(parser.RawContent(), kFixture);
}

TEST_F(ExamineMessageTest, WithoutTheBodyTheHeaderIsScoredFromMinus800) {
    fail_retrieve = true;
    int32_t seen = 0;
    std::string recipients;
    const auto lines = examine([&](Main& mm, ScoringContext& ctx) {
        seen = mm.message.spam_index;
        for (const auto& r : ctx.to_recipients) recipients += r.address + "/" + r.name + ";";
        for (const auto& r : ctx.cc_recipients) recipients += r.address + "/" + r.name + ";";
    });
    EXPECT_EQ(result, FetchResult::header_only);
    EXPECT_EQ(seen, -800);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Raw content was empty"), lines.end());
    EXPECT_EQ(m.message.message_raw, kFixture.substr(0, kFixture.find("\r\n\r\n") + 4));
    EXPECT_EQ(m.message.message_subject, "Hot pick: ACMX up 300%");
    EXPECT_EQ(recipients, "alice@home.test/;bob@home.test/Bob;");
}

}  // namespace
}  // namespace qf
