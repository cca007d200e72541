// What the tray's tip and the status bar say after a check, with and without accounts whose last
// check failed.
#include "mailcheck/failed_checks.h"

#include <gtest/gtest.h>

#include "platform/tray_icon.h"

namespace qf {
namespace {

TEST(FailedChecksTest, ReasonsSayWhatFailedInWords) {
    EXPECT_EQ(logon_failure_reason(true, "stale text"), "could not log on (the server did not answer)");
    EXPECT_EQ(logon_failure_reason(false, "Connection refused"), "could not log on (Connection refused)");
    EXPECT_EQ(logon_failure_reason(false, ""), "could not log on");
    EXPECT_EQ(count_failure_reason(false, "busy"), "the server did not give its message count (busy)");
    EXPECT_EQ(count_failure_reason(true, "stale text"),
              "the server did not give its message count (it did not answer)");
    EXPECT_EQ(lost_connection_reason("Connection closed by server"),
              "the connection was lost during the check (Connection closed by server)");
    EXPECT_EQ(check_error_reason(""), "the check stopped on an error");
}

TEST(FailedChecksTest, TheTipNeverSaysNoNewMessagesWhileACheckFailed) {
    const std::map<int16_t, FailedCheck> none;
    const std::map<int16_t, FailedCheck> home{{1, {"Home", "could not log on (Connection refused)"}}};
    const std::map<int16_t, FailedCheck> two{{3, {"Work", "could not log on (the server did not answer)"}},
                                             {1, {"Home", "could not log on (Connection refused)"}}};
    const std::string home_text = "Last check of Home failed: could not log on (Connection refused)";
    struct Case {
        std::string prefix;
        bool waiting;
        int32_t on_server;
        std::map<int16_t, FailedCheck> failed;
        std::string tip;
        std::string status;
    };
    const Case cases[] = {
        {"", false, 0, none, "No new messages", ""},
        {"Quillfen\r\n", false, 0, none, "Quillfen\r\nNo new messages", ""},
        {"", true, 1, none, "1 message on server", ""},
        {"", true, 3, none, "3 messages on server", ""},
        {"", false, 0, home, home_text, home_text},
        {"", true, 2, home, "2 messages on server\n" + home_text, home_text},
        // Accounts in slot order; the reasons do not fit the tip, the names do.
        {"", false, 0, two, "Last check failed: Home, Work (the main window says why)",
         home_text + "; Last check of Work failed: could not log on (the server did not answer)"},
        {"", true, 1, two, "1 message on server\nLast check failed: Home, Work (the main window says why)",
         home_text + "; Last check of Work failed: could not log on (the server did not answer)"},
    };
    for (const Case& c : cases) {
        const std::string tip = after_check_tray_tip(c.prefix, c.waiting, c.on_server, c.failed);
        EXPECT_EQ(tip, c.tip);
        EXPECT_LE(tip.size(), kTrayTipMaxBytes) << tip;
        EXPECT_EQ(failed_checks_text(c.failed), c.status);
    }
}

}  // namespace
}  // namespace qf
