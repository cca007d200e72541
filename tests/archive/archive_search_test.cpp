// The archive search over a spam folder made by each test, with a scripted search window.
#include "archive/archive_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "archive/archive_fakes.h"
#include "core/program_state.h"
#include "support/log_capture.h"

namespace qf::test {
namespace {

class FakeSearchWindow final : public SearchWindowView {
  public:
    std::string ask_search_term(const std::string& prompt, const std::string& title,
                                const std::string& default_text) override {
        asked.push_back({prompt, title, default_text});
        // With no answer queued it returns an empty string, which the search treats as a cancelled
        // input box.
        if (answers.empty()) return {};
        std::string a = answers.front();
        answers.pop_front();
        return a;
    }
    // `shown` is the current visibility and `shows` counts openings. A search that ends leaves
    // `shown` false, and a cancelled one leaves `shows` at 0.
    void show_window() override {
        shown = true;
        ++shows;
    }
    void hide_window() override { shown = false; }
    void set_label(const std::string& text) override { labels.push_back(text); }
    void take_focus() override { ++focus_taken; }
    void focus_list() override { ++list_focused; }
    void show_search_message(const std::string& text) override { messages.push_back(text); }

    struct Asked {
        std::string prompt, title, default_text;
    };
    std::deque<std::string> answers;
    std::vector<Asked> asked;
    std::vector<std::string> labels, messages;
    bool shown = false;
    int shows = 0, focus_taken = 0, list_focused = 0;
};

// Uses the spam folder, list, program state `m` and `mail` set up by ArchiveBrowserTest. Rows
// added later with add_message appear on top of the list, so the newest row is row 0.
class ArchiveSearchTest : public ArchiveBrowserTest {
  protected:
    // Runs one search for `term` ("" cancels the input box); the selected row's id afterwards
    // ("" when none).
    std::string search(const std::string& term) {
        // The term is queued before search_messages asks for it. Messages are cleared so
        // said_no_matches judges only this run.
        search_window.answers.push_back(term);
        search_window.messages.clear();
        searcher.search_messages();
        const int row = list.selected_row();
        return row < 0 ? std::string() : list.row_text(row);
    }
    // True only if this run showed exactly one message and it is the no-matches text.
    bool said_no_matches() const {
        return search_window.messages == std::vector<std::string>{kNoMatchesFound};
    }

    FakeSearchWindow search_window;
    // Declared after search_window because members are built in declaration order, so the searcher
    // receives an already constructed window.
    ArchiveSearch searcher{m, list, search_window, mail};
};

// Two of three rows hold the words in different letter case. Repeated searches for the same text
// step c, then a (skipping b), then report no match, then start again from the top.
TEST_F(ArchiveSearchTest, FindsWithoutRegardToCaseInTurnThenSaysNoMatches) {
    add_message("aqf_uniq1", "From: a@x\r\nSubject: one\r\n\r\nBuy CHEAP watches\r\n");
    add_message("bqf_uniq2", "From: b@x\r\nSubject: two\r\n\r\nnothing here\r\n");
    add_message("cqf_uniq3", "From: c@x\r\nSubject: three\r\n\r\ncheap Watches too\r\n");
    // Shown order: c, b, a.
    m.schedule.check_countdown = 300;
    // Set low and zeroed so the expectations of 2000 and 1 can only come from this search.
    mail.panes = 0;
    EXPECT_EQ(search("cheap watches"), "cqf_uniq3");
    ASSERT_EQ(search_window.asked.size(), 1u);
    EXPECT_EQ(search_window.asked[0].prompt, "Enter a word or phrase to search\rintercepted messages for:");
    EXPECT_EQ(search_window.asked[0].title, "Search");
    EXPECT_EQ(search_window.asked[0].default_text, "");
    // Any search that runs rows, found or not, sets the countdown to 2000 (see also the
    // closed-window test).
    EXPECT_EQ(m.schedule.check_countdown, 2000) << "a found row puts the next check off";
    EXPECT_EQ(mail.panes, 1);
    EXPECT_EQ(search_window.list_focused, 1);
    EXPECT_FALSE(search_window.shown);
    EXPECT_TRUE(list.multi_select);

    EXPECT_EQ(search("cheap watches"), "aqf_uniq1");
    EXPECT_EQ(search_window.asked.back().default_text, "cheap watches") << "the last text is offered";
    // aqf_uniq1 is the third shown row, index 2, and the list is scrolled to it.
    EXPECT_EQ(list.scrolled_to, 2);
    EXPECT_EQ(search("cheap watches"), "aqf_uniq1") << "nothing further: the selection stays";
    EXPECT_TRUE(said_no_matches());
    EXPECT_EQ(m.search.search_term, "") << "the text is forgotten";
    // With the term forgotten, the position is not resumed, so the walk begins at row 0 again.
    EXPECT_EQ(search("cheap watches"), "cqf_uniq3") << "and the next search starts at the top";
}

// A term and position are preset to show that cancelling clears the term. No window opens, no
// message shows and the selection is untouched.
TEST_F(ArchiveSearchTest, CancellingTheInputBoxSearchesNothing) {
    add_message("aqf_uniq1", kPlainMessage);
    m.search.search_term = "pills";
    m.search.search_position = 1;
    list.select_row(0);
    EXPECT_EQ(search(""), "aqf_uniq1");
    EXPECT_EQ(m.search.search_term, "");
    EXPECT_EQ(search_window.shows, 0);
    EXPECT_TRUE(search_window.messages.empty());
    EXPECT_TRUE(list.multi_select);
}

TEST_F(ArchiveSearchTest, WhatIsSearchedOfPlainAndEncodedFiles) {
    // Headers of a plain file count; an encoded one is searched only in its first 6000 bytes.
    const std::string early =
        "From: e@x\r\nSubject: s\r\n\r\nearlyword " + std::string(7000, 'z') + " lateword\r\n";
    // The filler pushes "lateword" beyond the searched start of the encoded form. Searching it
    // therefore reports no match and leaves the selection where "EarlyWord" put it.
    add_message("eqf_uniq1", encode_archive(early));
    add_message("pqf_uniq2", "From: someone@header-only.example\r\nSubject: s\r\n\r\nbody\r\n");
    // A plain message that mentions the encoded form's words is still searched as plain text.
    add_message("mqf_uniq3",
                "From: m@x\r\nSubject: s\r\n\r\nfile encoded by Quillfen, honestly: plainword\r\n");
    EXPECT_EQ(search("HEADER-ONLY.example"), "pqf_uniq2");
    EXPECT_EQ(search("EarlyWord"), "eqf_uniq1");
    EXPECT_EQ(search("lateword"), "eqf_uniq1");
    EXPECT_TRUE(said_no_matches());
    EXPECT_EQ(search("plainword"), "mqf_uniq3");

    // archive_holds directly: letter case is ignored and an empty term never matches. The
    // 5900-byte and 5700-byte fillers pin where the searched part of an encoded archive ends. A
    // file holding only the notice line does not match a word of that notice.
    const struct {
        std::string file, term;
        bool found;
    } cases[] = {
        {"abc", "B", true},
        {"abc", "", false},
        {encode_archive("Subject: x\r\n\r\n" + std::string(5900, 'a') + "needle"), "needle", false},
        {encode_archive("Subject: x\r\n\r\n" + std::string(5700, 'a') + "needle"), "needle", true},
        {std::string(kEncodedArchiveNotice) + "\r\n", "Quillfen", false},
    };
    for (const auto& c : cases) EXPECT_EQ(archive_holds(c.file, c.term), c.found) << c.term;
}

TEST_F(ArchiveSearchTest, WalksTheRowsInTheOrderTheListShows) {
    // The third argument is the sender shown in the row, which the sort below orders by.
    add_message("aqf_uniq1", "From: x\r\n\r\nmatch\r\n", "carol@x");
    add_message("bqf_uniq2", "From: x\r\n\r\nmatch\r\n", "alice@x");
    add_message("cqf_uniq3", "From: x\r\n\r\nmatch\r\n", "bob@x");
    browser->sort_spam_list(2);  // From, ascending: alice, bob, carol
    std::vector<std::string> found;
    for (int i = 0; i < 3; ++i) found.push_back(search("MATCH"));
    // Each repeat of the same term resumes after the last hit in sorted order, not in the order
    // the rows were added.
    EXPECT_EQ(found, (std::vector<std::string>{"bqf_uniq2", "cqf_uniq3", "aqf_uniq1"}));
}

// Sixty rows, none matching. The delivery hook closes the window when the walk reaches position
// 40, the way a user would.
TEST_F(ArchiveSearchTest, ClosingTheWindowStopsSilentlyAndKeepsTheCurrentRow) {
    for (int i = 1; i <= 60; ++i)
        add_message("m" + std::to_string(i) + "qf_uniq" + std::to_string(i), "no\r\n");
    // Rows show newest first, so row 5 is m55 (60 − 5); that row must stay current after the
    // search stops.
    list.select_row(5);
    m.schedule.check_countdown = 100;
    int windows_open = 0;
    t.pump.on_deliver = [&] {
        // Keeps the highest count seen during the run, proving the search counts as one open list
        // window while it reads rows.
        windows_open = std::max<int>(windows_open, m.schedule.list_windows_open);
        if (search_window.shown && m.search.search_position == 40) searcher.window_closed();
    };
    EXPECT_EQ(search("absent"), "m55qf_uniq55");
    // The position is kept so a new search for the same text resumes here.
    EXPECT_EQ(m.search.search_position, 40) << "the search ended after the row it was at";
    EXPECT_TRUE(search_window.messages.empty());
    EXPECT_EQ(search_window.list_focused, 1);
    EXPECT_EQ(list.current_row(), 5);
    EXPECT_EQ(m.schedule.check_countdown, 2000);
    EXPECT_EQ(windows_open, 1) << "no check starts while the search runs";
    EXPECT_EQ(m.schedule.list_windows_open, 0);
    EXPECT_EQ(search_window.labels, (std::vector<std::string>{kSearchingLabel}));

    // Searching again for the same text goes on after the last row examined.
    t.pump.on_deliver = {};
    // The new row goes to index 0, before the kept position. The resumed search never reaches it,
    // hits the end and reports no match with m55 still selected.
    add_message("hitqf_uniq99", "absent\r\n");  // on top: already passed
    EXPECT_EQ(search("absent"), "m55qf_uniq55");
    EXPECT_TRUE(said_no_matches());
}

TEST_F(ArchiveSearchTest, LostFocusIsTakenBackBeforeTheNextRow) {
    for (int i = 1; i <= 3; ++i)
        add_message("m" + std::to_string(i) + "qf_uniq" + std::to_string(i), "no\r\n");
    // Focus is reported lost on each delivery. The search must take it back and clear the flag,
    // and the test expects exactly one take_focus.
    t.pump.on_deliver = [&] { searcher.window_lost_focus(); };
    search("absent");
    EXPECT_EQ(search_window.focus_taken, 1);
    EXPECT_FALSE(m.search.search_lostfocus);
}

TEST_F(ArchiveSearchTest, ASecondRequestWhileOneRunsOpensNoOtherSearch) {
    // F3 pressed again (or the Search button) while the rows are read.
    LogCapture log(m);
    // Only m10 holds "hit". It is shown at index 50, after the point where the second request
    // arrives.
    for (int i = 1; i <= 60; ++i)
        add_message("m" + std::to_string(i) + "qf_uniq" + std::to_string(i), i == 10 ? "hit\r\n" : "no\r\n");
    bool asked_again = false;
    t.pump.on_deliver = [&] {
        // At the 40th row, well inside the search.
        if (asked_again || m.search.search_position != 40) return;
        asked_again = true;
        search_window.answers.push_back("other");
        // A second request while rows are read is refused with a log line. The running window is
        // brought to the front instead, and the queued "other" stays unused.
        searcher.search_messages();
    };
    EXPECT_EQ(search("hit"), "m10qf_uniq10") << "the running search went on to its match";
    t.pump.on_deliver = {};
    ASSERT_TRUE(asked_again);
    EXPECT_EQ(search_window.asked.size(), 1u) << "no second input box";
    EXPECT_EQ(search_window.shows, 1);
    EXPECT_EQ(search_window.focus_taken, 1) << "the running search's window came to the front";
    EXPECT_EQ(m.search.search_term, "hit");
    EXPECT_EQ(search_window.list_focused, 1);
    EXPECT_EQ(m.schedule.list_windows_open, 0);
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Search request ignored - a search is already running"),
              lines.end());

    // Once it has ended, the next request searches again.
    search_window.answers.clear();
    search("hit");
    // The same term resumes after m10, and rows m9 to m1 hold only "no".
    EXPECT_TRUE(said_no_matches()) << "no row below the first match holds the text";
    EXPECT_EQ(search_window.asked.size(), 2u);
}

TEST_F(ArchiveSearchTest, SurvivesRowsRemovedWhileItRunsAndHugeInput) {
    for (int i = 1; i <= 100; ++i)
        add_message("m" + std::to_string(i) + "qf_uniq" + std::to_string(i), "no\r\n");
    t.pump.on_deliver = [&] {
        if (search_window.shown && m.search.search_position == 40) {
            while (list.row_count() > 30) list.remove_row(list.row_count() - 1);
        }
    };
    EXPECT_EQ(search("absent"), "");
    EXPECT_TRUE(said_no_matches());

    // A term of 10 KB, a 16 MB archive, a file that is no message, a row with a missing file and
    // one whose id names no archive file.
    t.pump.on_deliver = {};
    list.rows.clear();
    list.current = -1;
    add_message("bigqf_uniq1", "From: a@b\r\n\r\n" + std::string(16 * 1024 * 1024, 'x') + "tail words\r\n");
    add_message("binqf_uniq2", std::string("\0\xff\x01garbage", 11));
    add_message("goneqf_uniq3", "x");
    std::filesystem::remove(spam_file("goneqf_uniq3.eml"));
    // A row inserted at index 0 whose id climbs out of the spam folder. A file with the words is
    // written where that id would lead, yet the match must come from bigqf_uniq1.
    FakeSpamList::Row odd{"../escape"};
    list.rows.insert(list.rows.begin(), odd);
    write_file(dir.file("escape.eml"), "tail words");
    // A 10 KB term matches none of the rows, including the binary file and the row whose file was
    // removed.
    EXPECT_EQ(search(std::string(10 * 1024, 'q')), "");
    EXPECT_TRUE(said_no_matches());
    EXPECT_EQ(search("TAIL words"), "bigqf_uniq1");
}

}  // namespace
}  // namespace qf::test
