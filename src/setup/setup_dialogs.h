// The program's set-up services: the account dialog is in place; the first-run wizard, the
// sender request and the options dialog still write one log line naming themselves and return.
#pragma once

#include <cstdint>
#include <string>

#include "core/setup_services.h"

namespace qf {

struct Main;
class AccountConfig;

class SetupDialogs final : public SetupServices {
  public:
    SetupDialogs(Main& m, AccountConfig& account_config) : m_(m), account_config_(account_config) {}
    void run_first_time_setup() override;
    void add() override;
    void anticipated_sender_request(const std::string& path) override;
    int32_t show_options() override;

  private:
    Main& m_;
    AccountConfig& account_config_;
};

}  // namespace qf
