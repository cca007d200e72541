#include "setup/setup_dialogs.h"

#include "core/log_writer.h"
#include "setup/account_config.h"
#include "setup/options_dialog.h"

namespace qf {

void SetupDialogs::run_first_time_setup() {
    write_log(m_, "run_first_time_setup: not available in this build");
}

void SetupDialogs::add() { account_config_.add(); }

void SetupDialogs::anticipated_sender_request(const std::string&) {
    write_log(m_, "anticipated_sender_request: not available in this build");
}

int32_t SetupDialogs::show_options() {
    if (options_ == nullptr) {
        write_log(m_, "config: not available in this build");
        return 0;
    }
    return options_->show();
}

}  // namespace qf
