// The second common phrase table on the public corpus's real mail: the rows written for the table
// keep off ordinary mail, and the table run in one pass scores exactly what its rows give through
// the plain reference tests, message for message, log line for log line.
#include <gtest/gtest.h>

#include "rules/phrases/builtin_tables.h"
#include "rules/phrases/common_phrases_2.h"
#include "support/table_ham_check.h"
#include "support/table_reference_check.h"

namespace qf {
namespace {

std::span<const TableRow> table() { return builtin_rows(BuiltinTable::common_phrases_2); }

TEST(CommonPhrases2CorpusTest, RowsWrittenForTheTableKeepOffOrdinaryMail) {
    test::expect_rows_keep_off_ordinary_mail(table());
}

TEST(CommonPhrases2CorpusTest, OnePassEqualsTheReferenceOnTheCorpus) {
    // Every fifth message.
    test::ReferenceTally tally;
    ASSERT_NO_FATAL_FAILURE(test::expect_one_pass_equals_reference(
        {.rows = table(), .check = check_common_phrases_2, .stride = 5}, tally));
    // The sample reaches every kind of outcome.
    EXPECT_GT(tally.logging_more_than(0), 400);
    EXPECT_GT(tally.purges, 5);
    EXPECT_GT(tally.stops, 20);
}

}  // namespace
}  // namespace qf
