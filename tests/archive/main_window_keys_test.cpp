// The main window's key handler: the key table as one table of cases, then the debug-log
// switches with what they store, Esc, Ctrl+A and F8.
#include "archive/main_window_keys.h"

#include <gtest/gtest.h>

#include "archive/archive_fakes.h"
#include "archive/archive_search.h"
#include "core/global_keys.h"
#include "platform/gui/qt_desktop_launcher.h"
#include "platform/text_copy_viewer.h"
#include "support/fake_opener.h"

namespace qf::test {
namespace {

// Launcher that records each URL and returns `accept`. Files go to `desktop` when a test sets one,
// otherwise to the base launcher.
class KeysLauncher final : public DesktopLauncher {
  public:
    // Setting `accept` to false plays a desktop that has no program for the URL.
    bool open_url(const QUrl& url) override {
        opened.push_back(url);
        return accept;
    }
    // Files go to the desktop's opener when the test says so.
    bool open_file(const std::string& path, const std::string& kind, std::string& error) override {
        if (desktop != nullptr) return desktop->open_file(path, kind, error);
        return DesktopLauncher::open_file(path, kind, error);
    }
    std::vector<QUrl> opened;
    bool accept = true;
    DesktopLauncher* desktop = nullptr;
};

// Counts input boxes and always answers empty, so any search started by a key is cancelled at
// once.
class KeysSearchWindow final : public SearchWindowView {
  public:
    std::string ask_search_term(const std::string&, const std::string&, const std::string&) override {
        ++asked;
        return {};
    }
    void show_window() override {}
    void hide_window() override {}
    void set_label(const std::string&) override {}
    void take_focus() override {}
    void focus_list() override {}
    void show_search_message(const std::string&) override {}
    int asked = 0;
};

// Focus is set by press() before each key. The two counters show whether the pane text was
// selected or the Search button got focus.
class KeysView final : public MainWindowKeysView {
  public:
    MainFocus focus() const override { return focused; }
    void select_all_pane_text() override { ++pane_selected; }
    void focus_search_button() override { ++search_focused; }
    MainFocus focused = MainFocus::other;
    int pane_selected = 0, search_focused = 0;
};

class MainWindowKeysTest : public ArchiveBrowserTest {
  protected:
    // Replaces the fixture's browser so recovery records "recover <id>" instead of recovering. The
    // key handler, search and viewer are built on top of it.
    MainWindowKeysTest() {
        browser = std::make_unique<ArchiveBrowser>(
            m,
            ArchiveBrowserViews{window, list, prompt, preview, [] { return false; },
                                [this](const std::string& id) { ran.push_back("recover " + id); }},
            mail);
        search = std::make_unique<ArchiveSearch>(m, list, search_window, mail);
        keys = std::make_unique<MainWindowKeys>(
            m, window, list, view, *browser, *search, &viewer,
            MainWindowKeyActions{[this] { ran.push_back("check"); }, [this] { ran.push_back("help"); },
                                 [this] { ran.push_back("balloon"); },
                                 [this] { ran.push_back("clear balloon"); }});
        // Three rows shown c, b, a, so selecting row 1 makes bqf_uniq2 current. The delete
        // question is answered No, so no key here removes a row.
        add_message("aqf_uniq1", kPlainMessage);
        add_message("bqf_uniq2", kPlainMessage);
        add_message("cqf_uniq3", kPlainMessage);
        list.select_row(1);
        prompt.next = {"no", false};
        preview.while_shown = [this] { ran.push_back("view"); };
    }

    // What one key did, in the order it happened.
    std::vector<std::string> press(MainKey key, int modifiers, MainFocus focus) {
        ran.clear();
        view.focused = focus;
        const int asked_before = prompt.asked, searched_before = search_window.asked;
        const int pane_before = view.pane_selected, search_button_before = view.search_focused;
        const size_t opened_before = launcher.opened.size(), messages_before = window.messages.size();
        keys->handle_main_window_keys(key, modifiers);
        if (prompt.asked > asked_before) ran.push_back("delete");
        if (search_window.asked > searched_before) ran.push_back("search");
        if (view.pane_selected > pane_before) ran.push_back("pane text");
        if (view.search_focused > search_button_before) ran.push_back("Search button");
        if (launcher.opened.size() > opened_before) ran.push_back("source");
        for (size_t i = messages_before; i < window.messages.size(); ++i) ran.push_back(window.messages[i]);
        // Reports "all rows" only when every row is selected and there is more than one. With a
        // single row selected before each press, only a select-all can produce it.
        bool all = true;
        for (int r = 0; r < list.row_count(); ++r) all = all && list.row_selected(r);
        if (all && list.row_count() > 1) ran.push_back("all rows");
        return ran;
    }

    KeysLauncher launcher;
    TextCopyViewer viewer{launcher};
    KeysSearchWindow search_window;
    KeysView view;
    std::unique_ptr<ArchiveSearch> search;
    std::unique_ptr<MainWindowKeys> keys;
    std::vector<std::string> ran;
};

using Did = std::vector<std::string>;

TEST_F(MainWindowKeysTest, TheKeyTable) {
    // Modifiers are bit flags; a combination such as ctrl | alt requires both keys.
    constexpr int none = 0, shift = kKeyShift, ctrl = kKeyCtrl, alt = kKeyAlt;
    const struct {
        MainKey key;
        int modifiers;
        MainFocus focus;
        Did did;
    } table[] = {
        {MainKey::n, none, MainFocus::list, {"check"}},
        {MainKey::n, shift, MainFocus::other, {"check"}},
        {MainKey::n, ctrl, MainFocus::pane, {"check"}},
        {MainKey::r, none, MainFocus::list, {"recover bqf_uniq2"}},
        {MainKey::del, none, MainFocus::list, {"delete"}},
        {MainKey::f1, alt, MainFocus::other, {"help"}},
        {MainKey::f3, none, MainFocus::pane, {"search"}},
        {MainKey::f, none, MainFocus::list, {"search"}},
        {MainKey::f, shift, MainFocus::list, {"search"}},
        {MainKey::control, ctrl, MainFocus::pane, {"Search button"}},
        {MainKey::f11, none, MainFocus::other, {}},
        {MainKey::f11, shift, MainFocus::other, {"balloon"}},
        {MainKey::f12, none, MainFocus::other, {}},
        {MainKey::f12, ctrl | alt, MainFocus::other, {"clear balloon"}},
        {MainKey::f7, none, MainFocus::other, {}},
        {MainKey::enter, none, MainFocus::other, {"view"}},
        {MainKey::enter, shift, MainFocus::pane, {"view"}},
        {MainKey::space, none, MainFocus::list, {"view"}},
        {MainKey::space, none, MainFocus::pane, {}},
        {MainKey::space, none, MainFocus::other, {}},
        {MainKey::f8, none, MainFocus::other, {"source"}},
        {MainKey::a, none, MainFocus::list, {}},
        {MainKey::a, ctrl | shift, MainFocus::list, {}},
        {MainKey::a, ctrl, MainFocus::pane, {"pane text"}},
        {MainKey::a, ctrl, MainFocus::other, {"all rows"}},
        {MainKey::other, ctrl, MainFocus::list, {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(::testing::Message() << "key " << static_cast<int>(row.key) << " modifiers "
                                          << row.modifiers << " focus " << static_cast<int>(row.focus));
        // Reselects row 1 before each press, so a Ctrl+A case does not leave every row selected
        // for the next case.
        list.select_row(1);
        EXPECT_EQ(press(row.key, row.modifiers, row.focus), row.did);
    }
    EXPECT_TRUE(logged("keydown triggered"));
    EXPECT_EQ(list.row_count(), 3) << "the delete question was answered No";
}

TEST_F(MainWindowKeysTest, DebugLogSwitchesSayAndStoreTheirState) {
    m.settings.debug_log = 0;
    m.settings.debug_log_scrambled = 0;
    // Reads the stored setting with "0" as its default, so any other value proves a write
    // happened.
    const auto stored = [&] { return store.get_setting(global_key::section, global_key::debug, "0"); };

    EXPECT_EQ(press(MainKey::f7, kKeyShift, MainFocus::other), (Did{kDebugModeEnabled}));
    EXPECT_EQ(m.settings.debug_log, 1);
    EXPECT_EQ(stored(), "yes");
    EXPECT_EQ(press(MainKey::f7, kKeyCtrl, MainFocus::other), (Did{kDebugModeDisabled}));
    EXPECT_EQ(m.settings.debug_log, 0);
    EXPECT_EQ(stored(), "no");

    // F2 with the plain log on: the plain log goes off silently, the scrambled one on.
    m.settings.debug_log = 1;
    // F2 turns the plain log off without a message of its own. The scrambled log goes on and the
    // stored value becomes "clean".
    EXPECT_EQ(press(MainKey::f2, 0, MainFocus::other), (Did{kLogEnabled}));
    EXPECT_EQ(m.settings.debug_log, 0);
    EXPECT_EQ(m.settings.debug_log_scrambled, 1);
    EXPECT_EQ(stored(), "clean");
    EXPECT_EQ(press(MainKey::f2, kKeyAlt, MainFocus::other), (Did{kLogDisabled}));
    EXPECT_EQ(m.settings.debug_log_scrambled, 0);
    EXPECT_EQ(stored(), "no");

    // The plain switch leaves the scrambled log alone.
    m.settings.debug_log_scrambled = 1;
    press(MainKey::f7, kKeyShift, MainFocus::other);
    EXPECT_EQ(m.settings.debug_log_scrambled, 1);
}

TEST_F(MainWindowKeysTest, EscLeavesOnlyTheFirstRowSelected) {
    list.select_row(2);
    list.add_to_selection(1);
    // Set to -1 so the expectation of 0 proves Esc scrolled to the top.
    list.scrolled_to = -1;
    press(MainKey::escape, kKeyShift, MainFocus::other);
    EXPECT_TRUE(list.row_selected(0));
    EXPECT_FALSE(list.row_selected(1));
    EXPECT_FALSE(list.row_selected(2));
    EXPECT_EQ(list.current_row(), 0);
    EXPECT_EQ(list.scrolled_to, 0);
    EXPECT_TRUE(list.multi_select);
    EXPECT_TRUE(logged("Escape key pressed"));
}

TEST_F(MainWindowKeysTest, F8ShowsTheCurrentArchiveAsTextAndNothingWithoutARow) {
    press(MainKey::f8, 0, MainFocus::list);
    ASSERT_EQ(launcher.opened.size(), 1u);
    // F8 copies the current archive to "<id>.txt" in the viewer's folder and opens that copy as a
    // local-file URL.
    EXPECT_EQ(launcher.opened[0].toLocalFile().toStdString(), viewer.folder() + "/bqf_uniq2.txt");
    EXPECT_EQ(read_file(viewer.folder() + "/bqf_uniq2.txt"), kPlainMessage);

    // A desktop without a program for text files, and an archive file that is gone: said in
    // words, not only in the log.
    launcher.accept = false;
    EXPECT_EQ(
        press(MainKey::f8, 0, MainFocus::list),
        (Did{"source", "The message source could not be shown: the desktop has no program for text files."}));
    launcher.accept = true;
    // An opener that runs but cannot show the file (the text program needs a terminal).
    {
        // Opener that exits with status 4, passed through the real desktop launcher. The message
        // must name the exit status.
        FakeOpener opener("exit 4");
        QtDesktopLauncher desktop;
        launcher.desktop = &desktop;
        EXPECT_EQ(press(MainKey::f8, 0, MainFocus::list),
                  (Did{"The message source could not be shown: the desktop's program for text files could "
                       "not be started (a program that runs only in a terminal cannot be started from here) "
                       "(xdg-open ended with status 4)."}));
        EXPECT_EQ(opener.arguments(), std::vector<std::string>{viewer.folder() + "/bqf_uniq2.txt"});
        launcher.desktop = nullptr;
    }
    std::filesystem::remove(spam_file("bqf_uniq2.eml"));
    const Did missing = press(MainKey::f8, 0, MainFocus::list);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(
        missing[0].rfind("The message source could not be shown: the archived copy cannot be read (", 0), 0u)
        << missing[0];
    EXPECT_TRUE(logged_starting("F8: could not show the archive file of bqf_uniq2: "));

    // No current row and then no rows at all: F8 and Esc do nothing and show nothing.
    list.current = -1;
    EXPECT_EQ(press(MainKey::f8, 0, MainFocus::list), Did{});
    list.rows.clear();
    EXPECT_EQ(press(MainKey::f8, 0, MainFocus::list), Did{});
    EXPECT_EQ(press(MainKey::escape, 0, MainFocus::list), Did{});
    // Only the first F8 and the refused attempt reached open_url. The desktop-opener case went
    // through open_file, and the case with the archive missing never reached the launcher.
    EXPECT_EQ(launcher.opened.size(), 2u);
}

}  // namespace
}  // namespace qf::test
