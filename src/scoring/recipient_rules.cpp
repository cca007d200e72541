#include "scoring/recipient_rules.h"

#include "core/log_writer.h"
#include "core/program_state.h"
#include "core/own_marks.h"
#include "scoring/phrase_tests.h"

namespace qf {

void check_recovered_marker(Main& m) {
    write_log(m, "Checking for hidden recovered string");
    // The installation's own marks; an empty one (no store to keep it) would be found everywhere.
    const OwnMarks marks = own_marks(m);
    if (!marks.recovered_marker.empty()) test_phrase(m, marks.recovered_marker, kRecoveredMarkPoints);
    if (!marks.recovered_by_value.empty()) test_header_phrase(m, marks.recovered_by_value, kRecoveredMarkPoints);
}

void check_attachments(Main& /*m*/) {}

void check_recipient_counts(Main& /*m*/) {}

void check_addressed_to_me(Main& /*m*/) {}

}  // namespace qf
