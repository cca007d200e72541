// The rules on a header's "Received: from" lines, on any header: the line walk of the received
// rules, and the relay-address check's extraction of addresses (the rewrite of the lines, the
// candidates, those dropped) with every address left going through the country tables and the
// class-C list, as the chain runs them with the DNS blacklist off.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_program.h"
#include "scoring/received_rules.h"
#include "scoring/relay_check.h"

namespace {

using namespace qf;

struct Rig : fuzz::ProgramRig {
    Rig() {
        Main& m = program.m;
        fuzz::write_class_c_list(folder, m);
        m.settings.use_blacklist = false;
        fuzz::set_home_account(m);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    Main& m = rig.program.m;
    fuzz::Bytes in(data, size);
    const uint8_t flags = in.byte();
    m.message.senderdomain = (flags & 1) != 0 ? "home.test" : std::string(in.take(flags >> 3));
    m.message.addressed_to_me = (flags & 2) != 0;
    const std::string header(in.rest());

    m.message.spam_index = 0;
    m.message.message_header = header;
    check_received_headers(m);

    std::string rewritten = header;
    rewrite_received_lines(rewritten);
    QF_FUZZ_CHECK(rewritten.size() <= header.size());
    std::vector<std::string> candidates = find_relay_candidates(m, rewritten);
    QF_FUZZ_CHECK(candidates.size() <= kMaxRelayCandidates);
    for (const std::string& c : candidates) QF_FUZZ_CHECK(c.size() <= 20);
    drop_relay_candidates(candidates);

    m.message.message_header = header;
    dns_blacklist_check(m);
    return 0;
}
