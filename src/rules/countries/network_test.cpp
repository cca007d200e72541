/*
 * Implements the skip rule, the network test that only ever sets the two hit flags, and the
 * elapsed-time line, whose text is built inside a lambda passed to write_log_lazily.
 */
#include "rules/countries/network_test.h"

#include <string>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "scoring/point_model.h"

namespace qf {

bool network_test_skipped(const Main& m) {
    return m.message.any_network_hit && !m.message.always_test_networks && m.us_or_aus != 1;
}

void ip_in_network(Main& m, double address, const NetworkEntry& entry) {
    if (network_test_skipped(m)) return;
    if (network_holds(entry, address)) {
        m.message.network_hit = true;
        m.message.any_network_hit = true;
    }
}

void log_elapsed_time(Main& m) {
    write_log_lazily(m, [&] {
        std::string line = "Elapsed Time: ";
        line += format_number(m.services.clock.timer() - m.message.check_start_time);
        return line;
    });
}

}  // namespace qf
