/*
 * SetupDialogs hands each set-up request to the object or function set on it. When none is set, it
 * writes a line to the log and returns an empty or zero result, so callers can always call it. The
 * first-run object and the function that fills in missing settings are set together by
 * set_first_run.
 */
#include "setup/setup_dialogs.h"

#include "core/log_writer.h"
#include "core/program_state.h"
#include "setup/account_config.h"
#include "setup/first_run_setup.h"
#include "setup/options_dialog.h"

namespace qf {

void SetupDialogs::run_first_time_setup() {
    if (first_run_ == nullptr) {
        write_log(m_, "run_first_time_setup: not available in this build");
        return;
    }
    first_run_->run_first_time_setup();
}

// With no function set, the result is an empty string.
std::string SetupDialogs::complete_missing_settings() {
    return complete_missing_ ? complete_missing_() : std::string();
}

void SetupDialogs::add() { account_config_.add(); }

void SetupDialogs::anticipated_sender_request(const std::string& path) {
    if (m_.store == nullptr) {
        write_log(m_, "Sender request " + path + ": no settings to add it to");
        return;
    }
    // The boxes are copied so that a missing log box is filled in for this call only. The stored
    // request_boxes_ stay as they were set.
    SenderRequestBoxes boxes = request_boxes_;
    if (!boxes.log) boxes.log = [this](const std::string& line) { write_log(m_, line); };
    qf::anticipated_sender_request(*m_.store, path, boxes);
}

int32_t SetupDialogs::show_options() {
    if (options_ == nullptr) {
        write_log(m_, "config: not available in this build");
        return 0;
    }
    return options_->show();
}

}  // namespace qf
