// The program's set-up services: the account dialog, the options dialog, the first-run set-up and
// sender requests are in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/setup_services.h"
#include "setup/sender_request.h"

namespace qf {

struct Main;
class AccountConfig;
class OptionsDialog;
class FirstRunSetup;

class SetupDialogs final : public SetupServices {
  public:
    SetupDialogs(Main& m, AccountConfig& account_config) : m_(m), account_config_(account_config) {}
    // The first-run set-up, and what fills in missing settings at start-up.
    void set_first_run(FirstRunSetup* first_run, std::function<std::string()> complete_missing) {
        first_run_ = first_run;
        complete_missing_ = std::move(complete_missing);
    }
    void run_first_time_setup() override;
    std::string complete_missing_settings() override;
    void add() override;
    void anticipated_sender_request(const std::string& path) override;
    int32_t show_options() override;

    // The options dialog that show_options() shows.
    void set_options(OptionsDialog* options) { options_ = options; }
    // The boxes a sender request shows.
    void set_sender_request_boxes(SenderRequestBoxes boxes) { request_boxes_ = std::move(boxes); }

  private:
    Main& m_;
    AccountConfig& account_config_;
    OptionsDialog* options_ = nullptr;
    FirstRunSetup* first_run_ = nullptr;
    std::function<std::string()> complete_missing_;
    SenderRequestBoxes request_boxes_;
};

}  // namespace qf
