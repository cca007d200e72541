// Real mail: every message of the public SpamAssassin corpus goes through the phrase tables, the
// body rules and the chain, and on a sample spread over the whole corpus the one-pass tables must
// give exactly what the plain reference gives, log line for log line.
#include <gtest/gtest.h>

#include "mailcheck/scoring_chain.h"
#include "scoring/point_model.h"
#include "support/corpus.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "scoring/generated_texts.h"

namespace qf {
namespace {

// Phrases of the kind the built-in tables hold, with blanks at the ends, quotes, tags, digits,
// a line end and non-ASCII text; then generated ones.
std::vector<PhraseRow> corpus_table() {
    // The fixed rows mix positive and negative points and include blanks at the ends, quotes,
    // markup, a CR, digits and UTF-8 bytes. The 48 fixed rows plus 2000 generated rows give 2048
    // rows.
    std::vector<PhraseRow> rows = {
        {"click here", 150},         {"remove", 75},           {" unsubscribe", 250},   {"free!", 33},
        {"100% free", 300},          {"act now", 250},         {"limited time", 150},   {"<font", 5},
        {"</a>", 1},                 {" viagra", 1600},        {"mortgage", 299},       {"$$$", 500},
        {"!!!", 25},                 {"dear friend", 350},     {"this is not spam", 800}, {"\"free\"", 100},
        {"money back", 200},         {"guarantee", 75},        {"opt-out", 150},        {"opt out", 150},
        {"bulk email", 1501},        {"best regards", -100},   {"mailing list", -250},  {"cvs", -300},
        {"linux", -500},             {"perl", -200},           {"http://", 1},          {"www.", 1},
        {"credit card", 250},        {"order now", 350},       {"<html>", 25},          {"<img", 25},
        {"investment", 150},         {"$", 5},                 {"=20\r", 75},           {"stra\xC3\x9f" "e", 10},
        {"\xE2\x82\xAC", 10},        {"winner", 333},          {"congratulations", 250}, {"FREE", 100},
        {"unsubscribe ", 25},        {" to be removed", 500},  {"e-mail", 15},          {"2002", 1},
        {"spamassassin", -1000},     {"<td", 5},               {"you", 1},              {"the", 1},
    };
    // The fixed seed makes the generated rows the same on every run.
    test::TextGenerator gen(1234);
    for (auto& r : gen.table(2000)) rows.push_back(std::move(r));
    return rows;
}

PhraseTable three_parts(const std::vector<PhraseRow>& rows) {
    // The split is at a quarter and at a half. For 2048 rows the parts are rows 0 to 511, 512 to
    // 1023 and 1024 to 2047.
    const size_t a = rows.size() / 4, b = rows.size() / 2;
    return PhraseTable(std::vector<std::vector<PhraseRow>>{
        {rows.begin(), rows.begin() + a}, {rows.begin() + a, rows.begin() + b}, {rows.begin() + b, rows.end()}});
}

class CorpusTest : public ::testing::Test {
protected:
    // The corpus is loaded once for the whole suite and shared by each test through the static
    // pointer, which is deleted in TearDownTestSuite.
    static void SetUpTestSuite() { corpus_ = new std::vector<std::string>(test::load_corpus()); }
    static void TearDownTestSuite() {
        delete corpus_;
        corpus_ = nullptr;
    }
    void SetUp() override {
        // Each test fails at once if the corpus holds 6000 messages or fewer.
        ASSERT_GT(corpus_->size(), 6000u) << "corpus missing in " << test::corpus_dir()
                                          << ": run scripts/fetch-corpus (scripts/test does)";
    }
    static std::vector<std::string>* corpus_;
};
std::vector<std::string>* CorpusTest::corpus_ = nullptr;

TEST_F(CorpusTest, EveryMessageGoesThroughTablesBodyRulesAndChain) {
    const PhraseTable tables = three_parts(corpus_table());
    int spam = 0;
    for (const std::string& raw : *corpus_) {
        test::TestMain t;
        Main& m = t.m;
        m.info.report_title = "Quillfen Spam Report 7Kq2";
        ScoringContext ctx;
        // fill_from_raw loads the message into m. The body format it returns and the sender are
        // passed to the chain through ctx.
        ctx.message_bodyformat = test::fill_from_raw(m, raw);
        ctx.from_address = m.message.message_from;
        {
            // All three parts run inside one scope, and the scope ends before run_scoring_chain is
            // called.
            const PreparedSearchScope scope(m);
            for (size_t p = 0; p < tables.parts(); ++p) tables.run(m, p);
        }
        run_scoring_chain(m, ctx);
        // A message counts as spam when its index reaches the threshold, including exactly at the
        // threshold.
        spam += m.message.spam_index >= m.settings.spam_threshold;
    }
    // Real mail reaches both verdicts.
    EXPECT_GT(spam, 100);
    // At least 100 messages must fall on each side of the threshold.
    EXPECT_LT(spam, static_cast<int>(corpus_->size()) - 100);
}

TEST_F(CorpusTest, OnePassTablesEqualTheReferenceOnASample) {
    const std::vector<PhraseRow> rows = corpus_table();
    const PhraseTable tables = three_parts(rows);
    // The step spreads about 150 messages over the whole corpus. For 6047 messages the step is 40,
    // which samples messages 0, 40, ... 6040.
    const size_t step = corpus_->size() / 150;
    const test::LogCapture log;
    for (size_t i = 0; i < corpus_->size(); i += step) {
        SCOPED_TRACE("message " + std::to_string(i));
        std::vector<std::string> logs[2];
        int32_t index[2];
        bool flags[2][2];
        for (int path = 0; path < 2; ++path) {
            test::TestMain t;
            Main& m = t.m;
            log.attach(m);
            // A fresh Main is used for each path, so the two runs share no score, flags or log.
            test::fill_from_raw(m, (*corpus_)[i]);
            // The capture is cleared after loading, so only the phrase lines are compared.
            log.clear();
            // The threshold cycles through 1100, 1900 and 2700 across the sample, so purge and
            // stop are reached at different scores.
            m.settings.spam_threshold = 1100 + static_cast<int32_t>(i % 3) * 800;
            if (path == 0) {
                const PreparedSearchScope scope(m);
                for (size_t p = 0; p < tables.parts(); ++p) tables.run(m, p);
            } else {
                // The reference path tests each row on its own, in table order.
                for (const auto& r : rows) reference::test_phrase(m, r.phrase, r.points);
            }
            logs[path] = log.lines();
            index[path] = m.message.spam_index;
            flags[path][0] = m.message.purge_flag;
            flags[path][1] = m.message.stopped_filtering;
        }
        EXPECT_EQ(logs[0], logs[1]);
        EXPECT_EQ(index[0], index[1]);
        EXPECT_EQ(flags[0][0], flags[1][0]);
        EXPECT_EQ(flags[0][1], flags[1][1]);
    }
}

}  // namespace
}  // namespace qf
