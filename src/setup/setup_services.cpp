/*
 * PlaceholderSetupServices answers run_first_time_setup, add, anticipated_sender_request and
 * show_options only by writing a "not available in this build" line to the log. show_options also
 * returns 0, the same value SetupDialogs returns when it has no options dialog.
 */
#include "setup/setup_services.h"

#include "app/log_writer.h"

namespace qf {

void PlaceholderSetupServices::run_first_time_setup() {
    write_log(m_, "run_first_time_setup: not available in this build");
}

void PlaceholderSetupServices::add() { write_log(m_, "account_config.add: not available in this build"); }

void PlaceholderSetupServices::anticipated_sender_request(const std::string&) {
    write_log(m_, "anticipated_sender_request: not available in this build");
}

int32_t PlaceholderSetupServices::show_options() {
    write_log(m_, "config: not available in this build");
    return 0;
}

}  // namespace qf
