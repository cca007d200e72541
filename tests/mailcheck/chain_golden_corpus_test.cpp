// One real message of the public corpus fetched, split by the check's own parser and scored by
// the whole scoring chain, read back as the exact log: every rule's lines in the chain's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check_rig.h"
#include "core/program_state.h"
#include "mailcheck/examine_message.h"
#include "mailcheck/pop3_requests.h"
#include "mailcheck/scoring_chain.h"
#include "platform/message_parser.h"
#include "support/corpus.h"
#include "support/fake_pop3_client.h"
#include "support/fakes.h"
#include "support/log_capture.h"

namespace qf {
namespace {

// A web-design offer: a quoted-printable text body holding seven image tags that declare their
// sizes, a "$" and digits in the subject, a single Received line from a foreign domain.
constexpr const char* kCorpusMessage = "spam-2/00133.7dbf2e71621f92eada31cc655ff12fd3.json";

class ChainGoldenCorpusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        raw = test::load_corpus_message(kCorpusMessage);
        ASSERT_FALSE(raw.empty()) << kCorpusMessage << " missing in " << test::corpus_dir()
                                  << ": run scripts/fetch-corpus (scripts/test does)";
        m.components.popmsg = std::make_shared<MessageParser>();
        attach_popmain(m, client);
        t.pump.on_deliver = [this] { client->deliver_pending(); };
        client->on_request = [this](test::FakePop3Client& c, const test::FakePop3Client::Call& call) {
            if (call.what == "retrieve") c.answer(call, 1, [this](Pop3Events& e) { e.OnRetrieved(raw, 1); });
        };
        m.settings.spam_threshold = 1450;
        m.settings.filter_setting = "normal";
        m.us_or_aus = 1;
        m.account.users_email = "zzzz@spamassassin.taint.org";
        m.info.report_title = "Quillfen Spam Report 7Kq2";
        m.message.message_id = "corpus133qf_uniq1";
        m.message.check_start_time = t.clock.timer();
        t.clock.on_sleep = [this] { t.clock.set_timer(m.message.check_start_time + 0.25); };
    }

    std::string raw;
    test::TestMain t;
    Main& m = t.m;
    test::LogCapture log{m};
    std::shared_ptr<test::FakePop3Client> client = std::make_shared<test::FakePop3Client>();
    MessageParser parser;
    test::FakeCheckTray tray;
};

// The log from the fetch to the relay-address check, whose own lines (one block per address)
// follow; the score is the whole chain's.
TEST_F(ChainGoldenCorpusTest, EveryRuleLogsInTheChainsOrder) {
    // A threshold no message reaches keeps every step of the chain running: the message scores
    // as spam on its phrases alone, which would end the chain before the URL and header steps.
    m.settings.spam_threshold = 1000000;
    log.clear();
    const FetchResult result = examine_message(
        m, 1, parser, &tray, [](Main& mm, ScoringContext& ctx) { run_scoring_chain(mm, ctx); });
    ASSERT_EQ(result, FetchResult::whole);
    std::vector<std::string> expected{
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
        "Message ID: corpus133qf_uniq1",
        "From: bd88@caramail.com bd88@caramail.com",
        "Subject: High-end custom websites, $399 complete!",
        "Checking for hidden recovered string",
        "Elapsed Time: 0.25",
        "time entering search_known_senders: 36000.25",  // the sender (no lists in this store)
        "time exiting search_known_senders: 36000.25",
        "time entering search_known_senders: 36000.25",  // the recipients
        "time exiting search_known_senders: 36000.25",
        "Elapsed After Mitigating Phrase Check: 0.25",
        "entering heavy_obfuscation_check",  // a body of 5000 bytes or more is not searched
        "Checking Known Good Phrases",
        "Found: remove_ / 400",
        "Found: remove  / 75",
        "Found: removed / 75",
        "Found: removed from / 150",
        "Found: be removed from / 120",
        "Found: to be removed / 340",
        "Found: be removed / 220",
        "Found: subject= / 200",
        "Found: subject=remov / 650",
        "Found: >remov / 450",
        "Found: to be removed from our / 1000",
        "Found: click here / 140",
        "Last text string was all upper case 70 bonus points!",
        "Found: </font></font></font> / 100",
        "Elapsed After Remove Check: 0.25",
        "Elapsed After Common Phrase Check: 0.25",
        "Found: -in title",
        "Found: ,in title",
        "Found: $in title",
        "Found: 3in title",
        "Found: 9in title",
        "Found: 9in title",
        "Found: !in title",
        "210 points for subject characters",  // seven counted characters, no "."
        "Found in Subject: $ / 180",
        "Elapsed After Subject and Sender Check: 0.25",
        "not at 2x cap - doing URL's and images",
        "Doing URL check...",  // URL look-up is off
        "Elapsed After URL Check: 0.25",
        "Image Found: height=75   src=\"http://www.webdeal.0catch.com/applied.jpg\" width=100   border=0",
        "Metrics:100 x 75",
        "107.188841201717 image points total",
        "Image Found: height=75   src=\"http://www.webdeal.0catch.com/compu.jpg\" width=100   border=0",
        "Metrics:100 x 75",
        "214.377682403433 image points total",
        "Image Found: height=75   src=\"http://www.webdeal.0catch.com/automated.jpg\" width=100   border=0",
        "Metrics:100 x 75",
        "321.56652360515 image points total",
        "Image Found: height=75   src=\"http://www.webdeal.0catch.com/sterling.jpg\" width=100   border=0",
        "Metrics:100 x 75",
        "428.755364806867 image points total",
        "Image Found: height=75   src=\"http://www.webdeal.0catch.com/insul.jpg\" width=100   border=0",
        "Metrics:100 x 75",
        "535.944206008584 image points total",
        "Image Found: height=75   src=\"http://www.webdeal.0catch.com/csi.jpg\" width=100  border=0",
        "Metrics:100 x 75",
        "643.1330472103 image points total",
        "Image Found: height=75   src=\"http://www.webdeal.20m.com/intimate.jpg\" width=100   border=0",
        "Metrics:100 x 75",
        "750.321888412017 image points total",
        "Elapsed After Checking Images: 0.25",
        "Processing Bad Phrases and Attachment Checking Last",
        "Checking Known Bad Phrases",
        "Body Format: 0",
        "Altbody length: 5181",
        "HTML Body length: 4811",
        "RAW Message Length: 6209",
        "Text content over 250 bytes - / -100",
        "Text content over 500 bytes - / -250",
        "Text content over 1k - / -250",
        "Text content over 2k - / -500",
        "Text content over 4k - / -300",
        "Under spam threshhold - doing header check",  // 5800 after the body rules, under this test's
                                                       // threshold
        "hand off server:  mailzkg.zkgroup.com (unknown [210.177.104.58]) b",
        "originating system:  mailzkg.zkgroup.com (unknown [210.177.104.58]) b",
        "Same Domain: False",
        "Server Count: 1",
        "Different domain, but only one SMTP server found in header - 275 points",
        "Different domain / one SMTP / not addressed directly to me - 90 points",
        "Doing dialup check since different domain / single server",
        "Under spam threshhold - doing lame_domain check",
        "in lame_domain check",
        "enterring dns_blacklist_check",
    };
    // The first common phrase table: its rows found in the header and the body, then its counted
    // markup, each occurrence logged and the points of the long runs capped.
    std::vector<std::string> common{
        "Elapsed After Search Count: 0.25",
        "Found in header: Content-Transfer-Encoding: Quoted-Printable / 70",
        "Found: <form / 180",
        "Found: <input / 70",
        "Found: cellspacing=0 / 60",
        "Found: click here / 450",
        "Last text string was all upper case 225 bonus points!",
        "Found: click here: / 80",
        "Last text string was all upper case 40 bonus points!",
        "Found: mailto: / 15",
        "Found: \"mailto: / 10",
        "Found: company: / 300",
    };
    const auto counted = [&](const std::string& line, size_t occurrences, bool capped) {
        common.insert(common.end(), occurrences, line);
        if (capped) common.push_back("Some points on last term discounted");
    };
    counted("Found: <strong> / 30", 15, true);
    counted("Found: <td / 25", 69, true);
    counted("Found: <tr / 25", 12, true);
    counted("Found: border= / 20", 27, true);
    counted("Found: colspan= / 20", 6, false);
    // Then the second common phrase table.
    common.push_back("Found: Message-ID: <000 / 130");
    expected.insert(std::find(expected.begin(), expected.end(), "Elapsed After Common Phrase Check: 0.25"),
                    common.begin(), common.end());
    const auto lines = log.lines();
    ASSERT_GT(lines.size(), expected.size());
    EXPECT_EQ(
        std::vector<std::string>(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(expected.size())),
        expected);
    EXPECT_EQ(lines[expected.size()], "Server IP: 210.177.104.58");
    // Remove phrases 3990, first common phrase table 1500 + counted 570, second 130, subject
    // 210 + 180, images 750, body rules -1400, Received line 275 + 90.
    EXPECT_EQ(m.message.spam_index, 3990 + 1500 + 570 + 130 + 210 + 180 + 750 - 1400 + 275 + 90);
}

}  // namespace
}  // namespace qf
