#include "scoring/check_lookup.h"

#include "core/log_writer.h"
#include "core/program_state.h"

namespace qf {

CheckLookup lookup_in_check(Main& m, const std::string& name, const StopWaiting& stop) {
    CheckLookup out;
    if (m.schedule.dns_unanswered) {
        out.not_asked = true;
        return out;
    }
    if (m.resolver == nullptr) return out;
    out.found = m.resolver->lookup_ipv4(
        name, [&m, &stop] { return (stop && stop()) || !m.schedule.exit_after_check.empty(); });
    if (out.found.timed_out) {
        m.schedule.dns_unanswered = true;
        write_log(m, "The DNS gave no answer in time - no more DNS look-ups in this check");
    }
    return out;
}

void start_check_lookups(Main& m) { m.schedule.dns_unanswered = false; }

}  // namespace qf
