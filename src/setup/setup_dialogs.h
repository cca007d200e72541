// The program's set-up services: the account dialog, the options dialog and sender requests are in
// place; the first-run wizard still writes one log line naming itself and returns.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/setup_services.h"
#include "setup/sender_request.h"

namespace qf {

struct Main;
class AccountConfig;
class OptionsDialog;

class SetupDialogs final : public SetupServices {
  public:
    SetupDialogs(Main& m, AccountConfig& account_config) : m_(m), account_config_(account_config) {}
    void run_first_time_setup() override;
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
    SenderRequestBoxes request_boxes_;
};

}  // namespace qf
