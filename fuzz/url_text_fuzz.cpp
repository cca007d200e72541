// The URL check on any body text: the chain's URL rule with look-ups off, then the address it
// finds through the steps the look-up runs without the network (the host cut from it, the
// structural rules and the URL rule table).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_program.h"
#include "scoring/point_model.h"
#include "scoring/url_check.h"

namespace {

using namespace qf;

struct Rig : fuzz::ProgramRig {
    Rig() {
        Main& m = program.m;
        m.settings.lookup_urls = false;
        fuzz::set_home_account(m);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    Main& m = rig.program.m;
    fuzz::Bytes in(data, size);
    const uint8_t flags = in.byte();
    m.message.message_subject = std::string(in.take(flags % 64));
    m.message.senderdomain = "sender.test";
    const std::string body(in.rest());

    m.message.spam_index = 0;
    m.message.raw_text = body;
    check_urls(m);

    std::string text = body;
    normalise_url_text(text);
    QF_FUZZ_CHECK(text.find('\n') == std::string::npos && text.find('\r') == std::string::npos);
    std::string address;
    if (!first_url_address(text, address)) return 0;
    QF_FUZZ_CHECK(address.size() <= text.size());
    if (const size_t scheme = address.find("http://"); scheme != std::string::npos)
        address.erase(0, scheme + 7);
    const std::string host = url_host(address);
    QF_FUZZ_CHECK(host.find('/') == std::string::npos);
    int32_t url_points = 0;
    m.message.spam_index = 0;
    try {
        score_url_text(m, address, url_points);
    } catch (const ScoreOverflow&) {
    }
    return 0;
}
