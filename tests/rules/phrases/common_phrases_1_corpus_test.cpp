// The first common phrase table on the public corpus's real mail: the rows written for the table
// keep off ordinary mail, and the table run in one pass scores exactly what its rows give through
// the plain reference tests (body, header and counted rows alike), message for message, log line
// for log line.
#include <gtest/gtest.h>

#include <iostream>

#include "core/log_writer.h"
#include "mailcheck/examine_message.h"
#include "platform/message_parser.h"
#include "rules/phrases/builtin_tables.h"
#include "rules/phrases/common_phrases_1.h"
#include "scoring/prepared_search.h"
#include "support/corpus.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/reference_scoring.h"
#include "support/table_ham_check.h"

namespace qf {
namespace {

std::span<const TableRow> table() { return builtin_rows(BuiltinTable::common_phrases_1); }

TEST(CommonPhrases1CorpusTest, RowsWrittenForTheTableKeepOffOrdinaryMail) {
    const std::vector<test::SearchedTexts> ham = test::searched_texts("easy-ham-1");
    ASSERT_EQ(ham.size(), 2500u) << "corpus missing in " << test::corpus_dir()
                                 << ": run scripts/fetch-corpus (scripts/test does)";
    const std::vector<test::RowHits> hits = test::row_hits(table(), ham);
    const std::vector<std::string> breaches = test::ham_breaches(hits, ham);
    std::string list;
    for (const std::string& b : breaches) list += b + "\n";
    EXPECT_TRUE(breaches.empty()) << list;

    // The fixed rows are what they are; those found in more than 2% of ordinary mail are worth
    // knowing when the table's points are weighed.
    for (const test::RowHits& h : hits)
        if (h.row->source == RowSource::given && h.messages.size() * 50 > ham.size())
            std::cout << "fixed row " << h.row->row << " \"" << h.row->phrase << "\" (" << h.row->points
                      << " points) found in " << h.messages.size() << " of " << ham.size() << " messages\n";
}

// The messages of the whole corpus, every folder, filled as the check fills them.
TEST(CommonPhrases1CorpusTest, OnePassEqualsTheReferenceOnTheCorpus) {
    const std::vector<test::CorpusMessage> corpus = test::load_corpus_messages();
    ASSERT_GT(corpus.size(), 6000u) << "corpus missing in " << test::corpus_dir();
    const test::LogCapture log;
    MessageParser parser;
    int hits = 0, purges = 0, stops = 0, header_hits = 0, counted = 0;
    // Every eighth message (the reference is slow on a table this long), each with one of the three
    // thresholds and a starting score in turn.
    constexpr size_t kStride = 8;
    for (size_t i = 0; i < corpus.size(); i += kStride) {
        SCOPED_TRACE(corpus[i].group + "/" + corpus[i].name);
        struct Result {
            int32_t spam_index;
            bool purge, stopped;
            int16_t counter, last_term_count;
            int64_t deliveries;
            std::vector<std::string> log;
        } result[2];
        for (int path = 0; path < 2; ++path) {
            test::TestMain t;
            Main& m = t.m;
            parser.RawContent(corpus[i].raw);
            score_parsed_message(m, parser, nullptr, [](Main&, ScoringContext&) {});
            log.attach(m);
            log.clear();
            const int32_t thresholds[] = {2700, 1450, 1100};
            m.settings.spam_threshold = thresholds[(i / kStride) % 3];
            m.message.spam_index = static_cast<int32_t>((i / kStride) % 4) * 600 - 300;
            m.message.check_start_time = 35999.75;
            if (path == 0) {
                const PreparedSearchScope scope(m);
                check_common_phrases_1(m);
            } else {
                for (const TableRow& r : table()) {
                    const std::string phrase(r.phrase);
                    switch (r.kind) {
                        case RowKind::body:
                            reference::test_phrase(m, phrase, r.points);
                            break;
                        case RowKind::header:
                            reference::test_header_phrase(m, phrase, r.points);
                            break;
                        case RowKind::counted:
                            reference::test_phrase_counted(m, phrase, r.points, r.cap);
                            break;
                    }
                    if (r.row == kSearchCountLogRow) write_log(m, "Elapsed After Search Count: 0.25");
                }
            }
            result[path] = {m.message.spam_index,
                            m.message.purge_flag,
                            m.message.stopped_filtering,
                            m.schedule.phrase_test_counter,
                            m.message.last_term_count,
                            t.pump.count,
                            log.lines()};
        }
        EXPECT_EQ(result[0].spam_index, result[1].spam_index);
        EXPECT_EQ(result[0].purge, result[1].purge);
        EXPECT_EQ(result[0].stopped, result[1].stopped);
        EXPECT_EQ(result[0].counter, result[1].counter);
        EXPECT_EQ(result[0].last_term_count, result[1].last_term_count);
        EXPECT_EQ(result[0].deliveries, result[1].deliveries);
        EXPECT_EQ(result[0].log, result[1].log);
        hits += result[1].log.size() > 1;
        purges += result[1].purge;
        stops += result[1].stopped;
        for (const std::string& line : result[1].log) {
            header_hits += line.starts_with("Found in header: ");
            counted += line == "Some points on last term discounted";
        }
    }
    // The sample reaches every kind of outcome.
    EXPECT_GT(hits, 500);
    EXPECT_GT(purges, 5);
    EXPECT_GT(stops, 50);
    EXPECT_GT(header_hits, 40);
    EXPECT_GT(counted, 60);
}

}  // namespace
}  // namespace qf
