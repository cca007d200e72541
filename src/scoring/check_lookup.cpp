#include "scoring/check_lookup.h"

#include <optional>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "core/user_notices.h"

namespace qf {

bool check_wait_stops(Main& m, const StopWaiting& stop) {
    if (!(stop && stop()) && m.schedule.exit_after_check.empty()) return false;
    m.message.lookup_stopped = true;
    return true;
}

CheckLookup lookup_in_check(Main& m, const std::string& name, const StopWaiting& stop) {
    CheckLookup out;
    if (m.resolver == nullptr) return out;
    if (m.schedule.dns_unanswered) {
        // Only questions go unasked: what needs none (an address literal, a name of the hosts
        // file) is answered as a DNS that fails at once leaves it.
        if (std::optional<Ipv4Lookup> known = m.resolver->answer_without_asking(name))
            out.found = std::move(*known);
        else
            out.not_asked = true;
        return out;
    }
    const StopLookup stopping = [&m, &stop] { return check_wait_stops(m, stop); };
    out.found = m.resolver->lookup_ipv4(name, stopping);
    if (!out.found.timed_out) return out;
    // One name can be slow on its own (its name servers drop queries, or the resolver gives up on
    // them only after our wait), and any sender can put such a name in a message: that must not
    // cost the later rules their look-ups. Only a DNS that answers nothing at all stops them.
    const DnsAnswering answering = m.resolver->ask_if_answering(stopping);
    if (answering.answered) {
        write_log(m, "The DNS gave no answer in time for this name, but it answers - DNS look-ups go on");
    } else if (!answering.stopped) {
        m.schedule.dns_unanswered = true;
        write_log(m, "The DNS gave no answer in time - no more DNS look-ups in this check");
        // The rules that ask DNS add nothing for the rest of the check, so spam they would have
        // caught may stay on the server: the user learns why without the debug log (once a run).
        tell_user(m,
                  "The DNS server gave no answer in time during a check, so the rest of that check "
                  "scored mail without DNS look-ups (the hosts of links and the blacklist added no "
                  "points). Quillfen asks the DNS again at each check; if this keeps happening, look "
                  "at the network's DNS settings.");
    }
    return out;
}

void start_check_lookups(Main& m) { m.schedule.dns_unanswered = false; }

}  // namespace qf
