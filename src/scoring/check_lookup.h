// The DNS look-ups of the check's rules (a link's host, a relay address on a blacklist zone). A DNS
// that gives no answer at all (a server that drops queries, a firewall that drops the packets, a
// captive portal before its log-on) costs the check one bounded wait, not one per look-up: when a
// look-up of a check gets no answer in time, the DNS is asked a short question every working
// resolver answers at once; without an answer to that either, the rest of that check asks no more,
// and each rule that would have asked logs why and adds nothing, as for a look-up without an
// answer; what needs no question (an address literal, a name of the hosts file) is still answered,
// as a DNS that fails at once leaves it. The next check asks again. A DNS that answers it was only
// slow on that one name (a name whose own servers drop queries, which any sender can put in a
// message): that look-up costs its wait, and the check goes on asking.
//
// A wait ended by a cancel or a close marks the message (`lookup_stopped`): its score lacks that
// answer, so the check records nothing for it and examines it again next time.
#pragma once

#include <functional>
#include <string>

#include "platform/resolver.h"

namespace qf {

struct Main;

// Asked while a look-up waits: true once the waiting should stop (the check was cancelled, or the
// program is closing). Empty: never.
using StopWaiting = std::function<bool()>;

struct CheckLookup {
    Ipv4Lookup found;        // status kFailed unless the DNS answered; `stopped` when the check ended it
    bool not_asked = false;  // the DNS gave no answer earlier in this check: nothing was asked
};

// Asked by every wait of the running check's rules (a look-up, the whois relay): true once the wait
// is to stop, as `stop` holds or the program is closing. The wait then ends without its answer, so
// the message is marked as stopped.
bool check_wait_stops(Main& m, const StopWaiting& stop);

// Looks `name` up for a rule of the running check through `m.resolver` (none: no answer). The wait
// ends early once `stop` holds or the program is closing, and the message is then marked as
// stopped. A look-up without an answer in time logs whether the DNS answers otherwise, and if it
// does not, that the rest of the check asks it no more.
CheckLookup lookup_in_check(Main& m, const std::string& name, const StopWaiting& stop = {});

// A new check: its look-ups ask the DNS again, whatever it did in the check before.
void start_check_lookups(Main& m);

}  // namespace qf
