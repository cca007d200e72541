// The remove-phrase table on the public corpus's real mail: the rows written for the table keep off
// ordinary mail, and the table run in one pass scores exactly what its rows give through the plain
// reference test, message for message, log line for log line.
#include <gtest/gtest.h>

#include "rules/phrases/builtin_tables.h"
#include "rules/phrases/remove_phrases.h"
#include "support/table_ham_check.h"
#include "support/table_reference_check.h"

namespace qf {
namespace {

std::span<const TableRow> table() { return builtin_rows(BuiltinTable::remove_phrases); }

TEST(RemovePhraseCorpusTest, RowsWrittenForTheTableKeepOffOrdinaryMail) {
    test::expect_rows_keep_off_ordinary_mail(table());
}

TEST(RemovePhraseCorpusTest, OnePassEqualsTheReferenceOnTheCorpus) {
    // Every fifth message.
    test::ReferenceTally tally;
    ASSERT_NO_FATAL_FAILURE(test::expect_one_pass_equals_reference(
        {.rows = table(), .check = check_remove_phrases, .stride = 5}, tally));
    // The sample reaches every kind of outcome.
    EXPECT_GT(tally.logging_more_than(0), 800);
    EXPECT_GT(tally.purges, 5);
    EXPECT_GT(tally.stops, 200);
}

}  // namespace
}  // namespace qf
