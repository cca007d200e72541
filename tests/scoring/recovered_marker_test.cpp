// The recovered-message rule: each of the installation's two marks found takes 200000 points off.
#include <gtest/gtest.h>

#include "core/program_state.h"
#include "mailcheck/message_texts.h"
#include "scoring/recipient_rules.h"
#include "support/fakes.h"
#include "support/log_capture.h"

namespace qf {
namespace {

// fill_search_text runs after the body and header are set, so the check searches this message. The
// header value matches under any header name and letter case (X-Other in capitals). A near value
// such as "recovered.somebody-else" does not match.
TEST(RecoveredMarkerTest, EachMarkFoundWithoutRegardToCaseTakes200000Off) {
    const std::string marker = "k3j9x0q7w2m5z8p1";
    const std::string value = "recovered.abcdef0123456789";
    struct Case {
        const char* name;
        std::string body;
        std::string header;
        int32_t points;
    };
    const Case cases[] = {
        {"both", "hello\r\n" + marker, "Quillfen: " + value + "\r\n", -400000},
        {"marker alone", "hello " + marker, "Subject: x\r\n", -200000},
        {"header alone", "hello", "X-Other: RECOVERED.ABCDEF0123456789\r\n", -200000},
        {"marker in capitals", "K3J9X0Q7W2M5Z8P1", "", -200000},
        {"neither", "hello recovered", "Quillfen: recovered.somebody-else\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestMain t;
        test::LogCapture log(t.m);
        t.m.info.recovered_marker = marker;
        t.m.info.recovered_by_value = value;
        t.m.info.report_title = "Quillfen Spam Report 7Kq2xZ";
        t.m.message.message_altbody = c.body;
        t.m.message.message_header = c.header;
        fill_search_text(t.m);
        check_recovered_marker(t.m);
        EXPECT_EQ(t.m.message.spam_index, c.points);
        // The first log line is the check's own, written even when nothing is found.
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines()[0], "Checking for hidden recovered string");
    }
}

TEST(RecoveredMarkerTest, MarksThatAreNotThereAreNeverFound) {
    // With no marks set, a body and a header with text still score nothing.
    test::TestMain t;  // no store: no marks
    t.m.message.message_altbody = "anything";
    t.m.message.message_header = "Quillfen: x\r\n";
    fill_search_text(t.m);
    check_recovered_marker(t.m);
    EXPECT_EQ(t.m.message.spam_index, 0);
}

}  // namespace
}  // namespace qf
