/*
 * Runs every row of the removal-phrases table, in order.
 */
#include "rules/phrases/remove_phrases.h"

#include "rules/phrases/builtin_tables.h"

namespace qf {

void check_remove_phrases(Main& m) { run_builtin_table(m, BuiltinTable::remove_phrases); }

}  // namespace qf
