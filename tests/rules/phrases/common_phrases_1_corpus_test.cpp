// The first common phrase table on the public corpus's real mail: the rows written for the table
// keep off ordinary mail, and the table run in one pass scores exactly what its rows give through
// the plain reference tests (body, header and counted rows alike), message for message, log line
// for log line.
#include <gtest/gtest.h>

#include "core/log_writer.h"
#include "rules/phrases/builtin_tables.h"
#include "rules/phrases/common_phrases_1.h"
#include "support/table_ham_check.h"
#include "support/table_reference_check.h"

namespace qf {
namespace {

std::span<const TableRow> table() { return builtin_rows(BuiltinTable::common_phrases_1); }

TEST(CommonPhrases1CorpusTest, RowsWrittenForTheTableKeepOffOrdinaryMail) {
    test::expect_rows_keep_off_ordinary_mail(table());
}

TEST(CommonPhrases1CorpusTest, OnePassEqualsTheReferenceOnTheCorpus) {
    // Every eighth message (the reference is slow on a table this long). The check logs the time
    // elapsed since the message's check began after row 118: a quarter second on the test clock.
    test::ReferenceTally tally;
    ASSERT_NO_FATAL_FAILURE(test::expect_one_pass_equals_reference(
        {.rows = table(),
         .check = check_common_phrases_1,
         .stride = 8,
         .prepare = [](Main& m) { m.message.check_start_time = 35999.75; },
         .after_row =
             [](Main& m, const TableRow& r) {
                 if (r.row == kSearchCountLogRow) write_log(m, "Elapsed After Search Count: 0.25");
             }},
        tally));
    // The sample reaches every kind of outcome; every message logs the elapsed time.
    EXPECT_GT(tally.logging_more_than(1), 500);
    EXPECT_GT(tally.purges, 5);
    EXPECT_GT(tally.stops, 50);
    EXPECT_GT(tally.header_hits, 40);
    EXPECT_GT(tally.counted, 60);
}

}  // namespace
}  // namespace qf
