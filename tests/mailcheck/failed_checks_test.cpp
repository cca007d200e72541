// What the tray's tip and the status bar say after a check, with and without accounts whose last
// check failed.
#include "mailcheck/failed_checks.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/tray_icon.h"
#include "platform/utf8.h"

namespace qf {
namespace {

// The explicit levels of Unicode's bidirectional algorithm (rules X1 to X8 of UAX #9), followed
// character by character: what a reader that knows isolates does with the direction controls of
// a paragraph. Only whether a character stands at the paragraph's own level is asked.
class ExplicitLevels {
  public:
    // A reader that knows no isolates (older ones) takes their controls for other characters.
    explicit ExplicitLevels(bool knows_isolates = true) : knows_isolates_(knows_isolates) {}
    // Follows `c`; true when it stands outside every embedding, override and isolate (a
    // control that opens one stands outside it, one that closes one outside too).
    bool at_base_after(char32_t c) {
        if (!knows_isolates_ && c >= 0x2066 && c <= 0x2069) return at_base();
        const bool rtl_open = c == 0x202B || c == 0x202E || c == 0x2067;
        const bool ltr_open = c == 0x202A || c == 0x202D || c == 0x2066 || c == 0x2068;
        const bool isolate = c >= 0x2066 && c <= 0x2068;
        const bool base_before = at_base();
        if (rtl_open || ltr_open) {
            const int top = stack_.back().level;
            const int level = rtl_open ? (top + 1) | 1 : (top + 2) & ~1;
            if (level <= 125 && overflow_isolates_ == 0 && overflow_embeddings_ == 0) {
                stack_.push_back({level, isolate});
                if (isolate) ++valid_isolates_;
            } else if (isolate) {
                ++overflow_isolates_;
            } else if (overflow_isolates_ == 0) {
                ++overflow_embeddings_;
            }
            return base_before;
        }
        if (c == 0x2069) {
            if (overflow_isolates_ > 0) {
                --overflow_isolates_;
            } else if (valid_isolates_ > 0) {
                overflow_embeddings_ = 0;
                while (!stack_.back().isolate) stack_.pop_back();
                stack_.pop_back();
                --valid_isolates_;
            }
            return at_base();
        }
        if (c == 0x202C) {
            if (overflow_isolates_ > 0) {
            } else if (overflow_embeddings_ > 0) {
                --overflow_embeddings_;
            } else if (!stack_.back().isolate && stack_.size() >= 2) {
                stack_.pop_back();
            }
            return at_base();
        }
        if (c == '\n' || c == '\r' || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2029) {
            *this = ExplicitLevels(knows_isolates_);  // a new paragraph
            return true;
        }
        return base_before;
    }
    bool at_base() const { return stack_.size() == 1 && overflow_isolates_ == 0 && overflow_embeddings_ == 0; }

  private:
    struct Entry {
        int level;
        bool isolate;
    };
    std::vector<Entry> stack_{{0, false}};
    int overflow_isolates_ = 0;
    int overflow_embeddings_ = 0;
    int valid_isolates_ = 0;
    bool knows_isolates_ = true;
};

// The text a line shows at its own level (the program's words), and that of its pieces with the
// direction controls taken out.
struct LineParts {
    std::string outside;
    std::string inside;
    bool ends_at_base = false;
};

bool is_direction_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

LineParts parts_of(const std::string& line, bool knows_isolates = true) {
    LineParts parts;
    ExplicitLevels levels(knows_isolates);
    for (size_t pos = 0; pos < line.size();) {
        const size_t start = pos;
        const auto c = next_utf8(line, pos);
        const char32_t cp = c ? *c : 0xFFFD;
        if (!c) ++pos;
        const bool outside = levels.at_base_after(cp);
        if (is_direction_control(cp)) continue;
        (outside ? parts.outside : parts.inside).append(line, start, pos - start);
    }
    parts.ends_at_base = levels.at_base();
    return parts;
}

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
    const std::string home_text =
        "Last check of \u2068Home\u2069 failed: \u2068could not log on (Connection refused)\u2069";
    const std::string work_text =
        "Last check of \u2068Work\u2069 failed: \u2068could not log on (the server did not answer)\u2069";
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
        {"", false, 0, two, "Last check failed: \u2068Home\u2069, \u2068Work\u2069 (the main window says why)",
         home_text + "; " + work_text},
        {"", true, 1, two,
         "1 message on server\nLast check failed: \u2068Home\u2069, \u2068Work\u2069 (the main window says why)",
         home_text + "; " + work_text},
    };
    for (const Case& c : cases) {
        const std::string tip = after_check_tray_tip(c.prefix, c.waiting, c.on_server, c.failed);
        EXPECT_EQ(tip, c.tip);
        EXPECT_LE(tip.size(), kTrayTipMaxBytes) << tip;
        EXPECT_EQ(failed_checks_text(c.failed), c.status);
    }
}

// Whoever answers on an account's port chooses the words of its refusal, and may fill them with
// direction controls. Each account's name and reason keep theirs to themselves: the program's own
// words, and every other account's, stand at the line's own level whatever the one before holds,
// in the status line and in the tray's tip, and no character of the words is lost.
TEST(FailedChecksTest, OneAccountsDirectionControlsCannotReorderTheRest) {
    const std::string rlo = "\u202E", rle = "\u202B", lre = "\u202A", pdf = "\u202C";
    const std::string rli = "\u2067", fsi = "\u2068", pdi = "\u2069";
    std::string deep_embeddings, deep_isolates;
    for (int i = 0; i < 130; ++i) deep_embeddings += rle, deep_isolates += rli;
    struct Case {
        std::string what;
        std::string name;  // the hostile account's
        std::string words;  // its server's
        std::string shown;  // what of the words the line must still show (controls aside)
    };
    const Case cases[] = {
        {"an override", "Home", rlo + "-ERR locked", "-ERR locked"},
        {"an embedding", "Home", rle + "-ERR locked", "-ERR locked"},
        {"an override in the account's name", rlo + "Home", "busy", "busy"},
        {"isolates closed that were never opened", "Home", pdi + pdi + rlo + "x" + pdi, "x"},
        {"an isolate closed that was never opened, then plain text", "Home", pdi + "plain words",
         "plain words"},
        {"isolates left open", "Home", rli + "a" + fsi + rlo + "b", "ab"},
        {"pops of formatting past the piece", "Home", lre + "a" + pdf + pdf + pdf + rlo + "b", "ab"},
        {"a closed isolate, then an override", "Home", rli + "a" + pdi + rlo + "b", "ab"},
        {"a paragraph separator", "Home", "a\u2029" + rlo + "b", "a b"},
        {"a line break", "Home", "a\n" + rlo + "b", "a b"},
        {"a next-line character", "Home", "a\u0085" + rlo + "b", "a b"},
        {"a record separator", "Home", "a\x1E" + rlo + "b", "a b"},
        {"embeddings past the depth limit", "Home", deep_embeddings + "a" + rlo + "b", "ab"},
        {"isolates past the depth limit", "Home", deep_isolates + "a" + pdi + rlo + "b", "ab"},
        {"bytes that are not UTF-8", "Home", "\xFF\xC3" + rlo + "b\xE2\x80", "\xFF\xC3" "b\xE2\x80"},
    };
    const std::string other_reason = "could not log on (Connection refused)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<int16_t, FailedCheck> failed{{1, {c.name, "could not log on (" + c.words + ")"}},
                                                    {2, {"moc.lapyap", other_reason}}};
        const std::string name_shown = "Home";  // every case's name, its controls aside
        const std::string line = failed_checks_text(failed);
        const LineParts parts = parts_of(line);
        EXPECT_EQ(parts.outside, "Last check of  failed: ; Last check of  failed: ");
        EXPECT_EQ(parts.inside, name_shown + "could not log on (" + c.shown + ")moc.lapyap" + other_reason);
        EXPECT_TRUE(parts.ends_at_base);
        // A reader that knows no isolates: every control a piece opens is closed in it too, so
        // what follows it stands at the line's own level.
        const LineParts plain_parts = parts_of(line, false);
        EXPECT_TRUE(plain_parts.outside.ends_with("; Last check of moc.lapyap failed: " + other_reason))
            << plain_parts.outside;
        EXPECT_TRUE(plain_parts.ends_at_base);

        // The tip: too long for the reasons here, it names the accounts.
        const std::string tip = after_check_tray_tip("", true, 2, failed);
        const LineParts tip_parts = parts_of(tip);
        EXPECT_EQ(tip_parts.outside, "2 messages on server\nLast check failed: ,  (the main window says why)");
        EXPECT_EQ(tip_parts.inside, name_shown + "moc.lapyap");
        EXPECT_TRUE(tip_parts.ends_at_base);
        EXPECT_TRUE(parts_of(tip, false).outside.ends_with(", moc.lapyap (the main window says why)"));
    }
}

}  // namespace
}  // namespace qf
