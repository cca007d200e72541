#include "mailcheck/failed_checks.h"

#include "platform/isolated_text.h"
#include "platform/tray_icon.h"

namespace qf {

namespace {

std::string with_detail(std::string text, const std::string& detail) {
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

}  // namespace

std::string logon_failure_reason(bool timed_out, const std::string& pop_error_text) {
    if (timed_out) return "could not log on (the server did not answer)";
    return with_detail("could not log on", pop_error_text);
}

std::string count_failure_reason(bool timed_out, const std::string& pop_error_text) {
    const char* what = "the server did not give its message count";
    return timed_out ? std::string(what) + " (it did not answer)" : with_detail(what, pop_error_text);
}

std::string lost_connection_reason(const std::string& pop_error_text) {
    return with_detail("the connection was lost during the check", pop_error_text);
}

std::string check_error_reason(const std::string& what) {
    return with_detail("the check stopped on an error", what);
}

std::string failed_checks_text(const std::map<int16_t, FailedCheck>& failed) {
    if (failed.empty()) return {};
    // The account's name and the reason (a server's words in it) are outside text: each is
    // isolated, so that the direction controls of one cannot reorder the rest of the line.
    std::string text;
    for (const auto& [slot, f] : failed) {
        if (!text.empty()) text += "; ";
        text += "Last check of " + isolated_text(f.mail_profile) + " failed: " + isolated_text(f.reason);
    }
    return text;
}

std::string after_check_tray_tip(const std::string& prefix, bool new_mail_waiting, int32_t messages_on_server,
                                 const std::map<int16_t, FailedCheck>& failed) {
    std::string head;
    if (new_mail_waiting) {
        head = std::to_string(messages_on_server) +
               (messages_on_server == 1 ? " message on server" : " messages on server");
    } else if (failed.empty()) {
        head = "No new messages";
    }
    if (failed.empty()) return prefix + head;
    if (!head.empty()) head += "\n";
    const std::string full = prefix + head + failed_checks_text(failed);
    if (full.size() <= kTrayTipMaxBytes) return full;
    // The reasons do not fit: the accounts' names do, and the status bar has the rest.
    std::string names;
    for (const auto& [slot, f] : failed) names += (names.empty() ? "" : ", ") + isolated_text(f.mail_profile);
    return prefix + head + "Last check failed: " + names + " (the main window says why)";
}

}  // namespace qf
