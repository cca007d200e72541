// What the program says about accounts whose last check failed: why, in words, for the account
// itself, one line for the main window's status bar, and the tray's tip after a check. An account
// that could not be checked is never reported as having no new messages.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/program_state.h"

namespace qf {

// Why a log-on failed: the server gave no answer in time, or the error text the client reported
// (the server's refusal, "Connection refused", a TLS failure, ...).
std::string logon_failure_reason(bool timed_out, const std::string& pop_error_text);
// Why a check that had logged on did not get through the mailbox.
std::string count_failure_reason(bool timed_out, const std::string& pop_error_text);
std::string lost_connection_reason(const std::string& pop_error_text);
std::string check_error_reason(const std::string& what);

// The status bar's line: "Last check of Home failed: could not log on (Connection refused)", one
// such part per account joined by "; "; "" while every account's last check succeeded. The name
// and the reason are each isolated (platform/isolated_text.h).
std::string failed_checks_text(const std::map<int16_t, FailedCheck>& failed);

// The tray's tip after a check: how many messages wait on the servers (or "No new messages"),
// and, while an account's last check failed, the failed checks in place of "No new messages" or
// on a line below the count. The tip fits the notification area: when the reasons do not, it
// names the accounts (each isolated) and points to the main window.
std::string after_check_tray_tip(const std::string& prefix, bool new_mail_waiting, int32_t messages_on_server,
                                 const std::map<int16_t, FailedCheck>& failed);

}  // namespace qf
