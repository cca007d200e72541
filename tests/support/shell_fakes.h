// Scripted stand-ins for the main window, the tray icon, the check, the archive browser, the
// set-up dialogs and the single-instance guard, so that start-up, the wait loop and the exits run
// without a display. Each records what it was asked.
#pragma once

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/check_steps.h"
#include "app/main_frame.h"
#include "core/main_window_view.h"
#include "app/startup.h"
#include "archive/archive_services.h"
#include "core/spam_list_view.h"
#include "platform/tray_icon.h"
#include "core/setup_services.h"

namespace qf::test {

// Keeps the rows, the selection and the current row as the list of the main window does: the
// current row follows its row when rows are added or sorted, and moves to the row that takes its
// place when it is removed.
class FakeSpamList final : public SpamListControl {
  public:
    // `sub` holds five sub-items; set_sub_item and sub_item number them from 1, and column 0 is
    // the row's text.
    struct Row {
        std::string text;
        std::vector<std::string> sub{5};
        bool selected = false;
    };
    int add_row(int position, const std::string& text) override {
        // Positions are 1-based and clamped, so 0 inserts at the front and any position past the
        // end appends.
        const int row = std::clamp(position - 1, 0, static_cast<int>(rows.size()));
        rows.insert(rows.begin() + row, Row{text});
        // Inserting at or above the current row pushes that row down by one index, so `current`
        // keeps pointing at the same row.
        if (current >= row) ++current;
        return row;
    }
    void set_sub_item(int row, int k, const std::string& text) override { rows.at(row).sub.at(k - 1) = text; }
    std::string row_text(int row) const override { return rows.at(row).text; }
    int find_prefix(const std::string& prefix) const override {
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].text.compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
        }
        return -1;
    }
    void remove_row(int row) override {
        rows.erase(rows.begin() + row);
        // When the current row itself is removed, `current` keeps its index, which is now the row
        // that took its place; only when it was the last row does it step back one, and an emptied
        // list leaves it at -1.
        if (current > row || current >= static_cast<int>(rows.size())) --current;
    }
    int row_count() const override { return static_cast<int>(rows.size()); }
    // A current row that is not selected reports no selection.
    int selected_row() const override { return current >= 0 && rows[current].selected ? current : -1; }
    void select_row(int row) override {
        for (Row& r : rows) r.selected = false;
        rows.at(row).selected = true;
        current = row;
        // `selected` records only the last row chosen through select_row; add_to_selection and
        // select_all_rows leave it unchanged.
        selected = row;
    }
    void set_list_visible(bool v) override { visible = v; }
    void set_multi_select(bool on) override { multi_select = on; }

    int current_row() const override { return current; }
    bool row_selected(int row) const override { return rows.at(row).selected; }
    std::string sub_item(int row, int k) const override {
        return k == 0 ? rows.at(row).text : rows.at(row).sub.at(k - 1);
    }
    void sort_rows(int column, bool descending, int shown_column) override {
        // The current row is identified by its address before any copying, so equal rows cannot be
        // confused with it.
        const Row* current_row_was = current >= 0 ? &rows[current] : nullptr;
        std::vector<std::pair<Row, bool>> tagged;
        // Each copy is tagged while `rows` is still intact, so the comparison with the saved
        // address is valid.
        for (const Row& r : rows) tagged.emplace_back(r, &r == current_row_was);
        const auto key = [column](const Row& r) {
            std::string k = column == 0 ? r.text : r.sub.at(column - 1);
            // Keys are lowercased byte by byte, so the sort ignores ASCII case.
            for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return k;
        };
        // With a stable sort, rows whose keys are equal keep their earlier order in both
        // directions.
        std::stable_sort(tagged.begin(), tagged.end(), [&](const auto& a, const auto& b) {
            return descending ? key(b.first) < key(a.first) : key(a.first) < key(b.first);
        });
        rows.clear();
        for (size_t i = 0; i < tagged.size(); ++i) {
            rows.push_back(tagged[i].first);
            // `current` moves to wherever the tagged row ended up; with no current row, no row is
            // tagged and it stays -1.
            if (tagged[i].second) current = static_cast<int>(i);
        }
        // The indicator records `shown_column`, which may differ from the column actually sorted
        // on.
        sort_indicator = shown_column;
    }
    void scroll_to_row(int row) override { scrolled_to = row; }
    void select_all_rows() override {
        for (Row& r : rows) r.selected = true;
    }

    // Selects `row` as a user's Ctrl+click does: it becomes current, the others stay selected.
    void add_to_selection(int row) {
        rows.at(row).selected = true;
        current = row;
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const Row& r : rows) out.push_back(r.text);
        return out;
    }

    std::vector<Row> rows;
    int current = -1;
    int selected = -1;
    int scrolled_to = -1;
    int sort_indicator = -1;
    bool visible = true;
    bool multi_select = true;
};

// Records what the frame asks of the main window. `calls` keeps the order of show, hide, front,
// center and progress requests for tests to compare.
class FakeWindow final : public MainWindowView {
public:
    double twips_per_pixel_x() const override { return 15.0; }
    double twips_per_pixel_y() const override { return 15.0; }
    void apply_size_limits(int a, int b, int c, int d) override { limits = {a, b, c, d}; }
    void clear_size_limits() override { limits.clear(); }
    SpamListView& spam_list() override { return list; }
    void set_caption(const std::string& c) override { caption = c; }
    void set_list_frame_caption(const std::string& c) override {
        frame1 = c;
        frame1_history.push_back(c);
    }
    std::string list_frame_caption() const override { return frame1; }
    void set_status_text(int panel, const std::string& text) override {
        status[panel] = text;
        // Only the state panel keeps a history, and a text equal to the last one is not added
        // again, so repeated updates show up once.
        if (panel == kStatusState && (state_history.empty() || state_history.back() != text))
            state_history.push_back(text);
    }
    std::string status_text(int panel) const override {
        const auto it = status.find(panel);
        return it == status.end() ? std::string() : it->second;
    }
    void set_preview_text(const std::string& t) override { preview = t; }
    bool is_minimized() const override { return state == State::minimized; }
    bool is_maximized() const override { return state == State::maximized; }
    bool is_visible() const override { return visible; }
    void show_normal() override { show(State::normal); }
    void show_maximized() override { show(State::maximized); }
    void show_minimized() override { show(State::minimized); }
    void hide_window() override {
        visible = false;
        calls.push_back("hide");
    }
    void bring_to_front() override { calls.push_back("front"); }
    void center_on_screen() override { calls.push_back("center"); }
    void set_width_twips(int32_t w) override { width = w; }
    void set_height_twips(int32_t h) override { height = h; }
    int32_t width_twips() const override { return width; }
    int32_t height_twips() const override { return height; }
    // The scale height is derived from the stored height by a fixed offset, so it changes along
    // with set_height_twips.
    int32_t scale_height_twips() const override { return height - 405; }
    void apply_layout(const FormLayout& l) override {
        layout = l;
        ++layouts;
    }
    void hide_search_window() override { ++search_hidden; }
    void hide_progress_window() override { ++progress_hidden; }
    void show_progress_window() override { calls.push_back("progress"); }
    void show_window_commands(bool shown) override { commands_shown = shown; }
    void ask_attention() override { ++attention_asked; }
    void show_message(const std::string& text) override {
        messages.push_back(text);
        // `on_message` lets a test act at the moment a message box would be up, for example to
        // change state the code reads once the box closes.
        if (on_message) on_message();
    }
    // Notices do not wait for the user: they are kept apart from the boxes.
    void show_notice(const std::string& text) override { notices.push_back(text); }

    enum class State { normal, minimized, maximized };
    void show(State s) {
        state = s;
        visible = true;
        // Every show, even of the state already in place, is recorded and makes the window
        // visible.
        calls.push_back(s == State::normal ? "normal" : s == State::maximized ? "maximized" : "minimized");
    }

    bool commands_shown = false;
    int attention_asked = 0;
    FakeSpamList list;
    std::vector<int> limits;
    std::string caption, frame1, preview;
    std::vector<std::string> frame1_history, state_history, messages, notices, calls;
    std::map<int, std::string> status;
    State state = State::normal;
    bool visible = false;
    // The size starts at fixed twip values, so size logic has a window to read before anything
    // sets it.
    int32_t width = 8310, height = 6630;
    FormLayout layout;
    int layouts = 0, search_hidden = 0, progress_hidden = 0;
    std::function<void()> on_message;
};

// Keeps the latest picture and tip, and whether the icon is shown; add, modify and remove are
// logged in order. Balloons keep only the latest one and are not logged in `calls`.
class FakeTray final : public TrayIconView {
public:
    bool available() const override { return has_tray; }
    void add(TrayPicture p, const std::string& t) override {
        shown = true;
        picture = p;
        tip = t;
        calls.push_back("add");
    }
    void modify(TrayPicture p, const std::string& t) override {
        picture = p;
        tip = t;
        calls.push_back("modify");
    }
    void remove() override {
        shown = false;
        calls.push_back("remove");
    }
    void show_balloon(const std::string& t, const std::string& x, int ms) override {
        balloon_title = t;
        balloon_text = x;
        balloon_ms = ms;
    }
    void clear_balloon() override { calls.push_back("clear_balloon"); }
    void popup_menu() override { calls.push_back("menu"); }

    bool has_tray = true;
    bool shown = false;
    TrayPicture picture = TrayPicture::idle;
    std::string tip, balloon_title, balloon_text;
    int balloon_ms = 0;
    std::vector<std::string> calls;
};

class FakeCheck final : public CheckSteps {
public:
    // `during_check` runs inside the check, so a test can act while a check is in progress, such
    // as requesting a cancel or an exit.
    void check_mail() override {
        ++checks;
        if (during_check) during_check();
    }
    void prune_mail() override { ++prunes; }
    void cancel_check() override { ++cancels; }
    int checks = 0, prunes = 0, cancels = 0;
    std::function<void()> during_check;
};

class FakeArchive final : public ArchiveServices {
public:
    void report_mail() override {
        ++reports;
        if (on_report) on_report();
    }
    // Every restore reports 0 and is recorded by link, in order.
    int16_t restore_mail(const std::string& link) override {
        restored.push_back(link);
        return 0;
    }
    void show_message_in_pane() override { ++panes; }
    int reports = 0, panes = 0;
    std::vector<std::string> restored;
    std::function<void()> on_report;
};

class FakeSetup final : public SetupServices {
public:
    // `on_setup` runs after the call is recorded, so it can change settings that start-up reads
    // afterwards.
    void run_first_time_setup() override { calls.push_back("setup"); if (on_setup) on_setup(); }
    void add() override { calls.push_back("add"); }
    void anticipated_sender_request(const std::string& path) override { calls.push_back("sender:" + path); }
    int32_t show_options() override {
        calls.push_back("options");
        return options_result;
    }
    std::vector<std::string> calls;
    int32_t options_result = 0;
    std::function<void()> on_setup;
};

class FakeInstance final : public InstanceGuard {
public:
    InstanceClaim claim_instance() override {
        // `other_running` takes precedence over `claim`, so a test can make another instance
        // appear to run without building a claim.
        if (other_running) return {InstanceClaim::Outcome::another_running, {}};
        return claim;
    }
    bool bring_running_to_front(const std::string& caption) override {
        raised.push_back(caption);
        return true;
    }
    bool start_listening(const std::string& caption) override {
        listening = caption;
        return true;
    }
    bool other_running = false;
    InstanceClaim claim;  // what a start gets while no other instance runs
    std::vector<std::string> raised;
    std::string listening;
};

}  // namespace qf::test

#include <memory>

#include "app/main_loop.h"
#include "platform/settings_store.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qf::test {

// Main with fake services, a settings file in a private folder, the fake views and the real
// frame logic and wait loop wired as the program wires them. The spam folder is the temporary
// folder, the debug log is on, and an exit stops the loop instead of ending the process.
struct ShellRig {
    // Member order carries the wiring: `dir` comes first because `store` and the log path are
    // built from it, and `loop` is declared after `frame`, so it is destroyed first and never
    // outlives the frame it refers to.
    ShellRig() {
        m.settings.spam_bin = dir.path();
        m.info.debug_log_path = dir.file("log.txt");
        m.settings.debug_log = 1;
        m.settings.check_interval = 30;
        m.settings.dial_up = "no";
        FramePlatform fp;
        fp.open_web_page = [this](const std::string& path) { opened_pages.push_back(path); };
        // `loop` is checked because the frame may end the process before the loop exists; the loop
        // is only created after the frame.
        fp.end_process = [this](int code) {
            ended_with = code;
            if (loop) loop->stop();
        };
        fp.answer_open_boxes = [this] { ++boxes_answered; };
        fp.remove_run_files = [this] {
            ++run_files_removed;
            // -1 means no exit yet, so this records whether the run files went away before
            // end_process was reached, judged at the latest removal.
            run_files_removed_before_end = ended_with == -1;
        };
        frame = std::make_unique<MainFrame>(m, window, tray, check, setup, store, fp);
        LoopPlatform lp;
        // The record vector is ignored; the count comes only from `dial_up_connections`.
        lp.count_dial_up = [this](std::vector<RasConnectionRecord>&) { return dial_up_connections; };
        lp.resolve_host = [this](const std::string& host) {
            ++lookups;
            looked_up = host;
            // The first `failing_lookups` calls return an empty string and every later call
            // returns an address. Example: with failing_lookups = 2, calls 1 and 2 fail and call 3
            // succeeds.
            return lookups > failing_lookups ? std::string("93.184.216.34") : std::string();
        };
        loop = std::make_unique<MainLoop>(m, window, check, archive, *frame, lp);
    }

    // The debug log is split into lines at CRLF, so `logged` matches whole lines exactly, not
    // fragments of them.
    std::vector<std::string> log_lines() const { return split_crlf(read_file(dir.file("log.txt"))); }
    bool logged(const std::string& line) const {
        const auto lines = log_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    TempDir dir;
    TestMain t;
    // `t` is declared just above, so it is already constructed when this reference binds to its
    // `m`.
    Main& m = t.m;
    SettingsStore store{dir.file("settings.ini")};
    FakeWindow window;
    FakeTray tray;
    FakeCheck check;
    FakeArchive archive;
    FakeSetup setup;
    std::unique_ptr<MainFrame> frame;
    std::unique_ptr<MainLoop> loop;
    std::vector<std::string> opened_pages;
    int ended_with = -1;
    // Counted on each call of answer_open_boxes, whatever the frame does next.
    int boxes_answered = 0;  // times the frame asked for open boxes to be answered
    int run_files_removed = 0;
    bool run_files_removed_before_end = false;
    int32_t dial_up_connections = 0;
    int lookups = 0;
    int failing_lookups = 0;
    std::string looked_up;
};

}  // namespace qf::test
