// The whole scoring of one message as the check runs it: the program's parser splits it, the
// message state is filled as the check fills it, and the scoring chain scores it with the built-in
// tables, the Qt event pump delivering and the crash trace on in a spam folder of its own. The
// network rules are off (no look-ups). Inputs in the form of address_lists.h stand for messages with
// long address headers. The chain may end early only where it is meant to: a score
// overflow; any other error leaving it would end the check of the whole account at this message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/own_marks.h"
#include "address_lists.h"
#include "fuzz_program.h"
#include "mailcheck/examine_message.h"
#include "mailcheck/scoring_chain.h"
#include "platform/message_parser.h"
#include "platform/settings_store.h"
#include "scoring/point_model.h"

namespace {

using namespace qf;

struct Rig : fuzz::ProgramRig {
    MessageParser parser;

    Rig() {
        Main& m = program.m;
        m.settings.spam_bin = folder.path();
        m.info.debug_log_path = folder.file("log.txt");
        m.settings.debug_log = 0;
        m.settings.debug_log_scrambled = 0;
        SettingsStore store(folder.file("settings.ini"));
        load_own_marks(m, store);
        m.schedule.trace_enabled = true;
        m.settings.use_blacklist = false;
        m.settings.lookup_urls = false;
        m.settings.use_whois = false;
        m.settings.spam_threshold = 1450;
        m.settings.block_attach = true;
        m.us_or_aus = 1;
        m.account.mail_profile = "Home";
        m.account.users_email = "me@home.test";
        m.message.message_id = "fuzz-1qf_uniq1";
        fuzz::write_class_c_list(folder, m);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    Main& m = rig.program.m;
    start_message_state(m);
    rig.parser.RawContent(fuzz::expanded(fuzz::as_text(data, size)));
    try {
        score_parsed_message(m, rig.parser, nullptr,
                             [](Main& mm, ScoringContext& ctx) { run_scoring_chain(mm, ctx); });
    } catch (const ScoreOverflow&) {
        // The check logs it and leaves the account, as it is meant to.
    }
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    return qf::fuzz::mutate_message(data, size, max_size, seed);
}
