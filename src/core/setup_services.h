// What the shell uses of the settings and account set-up: the first-run wizard, the account
// dialog's Add, the sender-request file of the command line and the options dialog.
#pragma once

#include <cstdint>
#include <string>

namespace qf {

struct Main;

class SetupServices {
  public:
    virtual ~SetupServices() = default;
    // The first-run set-up wizard: stores the defaults and "installstatus", may set up an account.
    virtual void run_first_time_setup() = 0;
    // For a program that was set up before: gives the keys the set-up writes their defaults where
    // they are missing, so that a hand-made or older settings file still checks and archives.
    // Returns the line for the log ("" when nothing was missing), which start-up writes once the
    // settings, and with them the log, are in force.
    virtual std::string complete_missing_settings() { return {}; }
    // The account dialog's Add: an empty account form shown modally; its outcome goes to the
    // dialog's caller through the shared state.
    virtual void add() = 0;
    // Reads the sender-request file `path` and, after a Yes/No question, adds its address or
    // domain to the known senders.
    virtual void anticipated_sender_request(const std::string& path) = 0;
    // Shows the options dialog modally and returns its `launch_homepage_for_updates` (1 when the
    // user wants the home page opened for a newer version, else 0).
    virtual int32_t show_options() = 0;
};

}  // namespace qf
