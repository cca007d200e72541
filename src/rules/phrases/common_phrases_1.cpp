/*
 * Runs the first common-phrases table in two calls around a log line, so the time since the
 * message's check began is logged once row kSearchCountLogRow has run, before the rest of the
 * table.
 */
#include "rules/phrases/common_phrases_1.h"

#include <string>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "rules/phrases/builtin_tables.h"
#include "scoring/point_model.h"

namespace qf {

void check_common_phrases_1(Main& m) {
    const int rows = static_cast<int>(builtin_rows(BuiltinTable::common_phrases_1).size());
    run_builtin_rows(m, BuiltinTable::common_phrases_1, 1, kSearchCountLogRow);
    write_log_lazily(m, [&] {
        std::string line = "Elapsed After Search Count: ";
        line += format_number(m.services.clock.timer() - m.message.check_start_time);
        return line;
    });
    // The end row comes from the table's own size, so this second call always reaches its last
    // row.
    run_builtin_rows(m, BuiltinTable::common_phrases_1, kSearchCountLogRow + 1, rows);
}

}  // namespace qf
