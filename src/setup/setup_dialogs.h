// The program's set-up services: the account dialog and the options dialog are in place; the
// first-run wizard and the sender request still write one log line naming themselves and return.
#pragma once

#include <cstdint>
#include <string>

#include "core/setup_services.h"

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

  private:
    Main& m_;
    AccountConfig& account_config_;
    OptionsDialog* options_ = nullptr;
};

}  // namespace qf
