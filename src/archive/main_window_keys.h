// The main window's keys: every key pressed in the main window reaches this handler before the
// control that has the focus. It gives the spam list's commands their keys (View, Recover, Delete,
// Search), starts a check, selects all rows or all of the preview pane's text, shows the current
// row's archive file as text, and switches the debug log.
#pragma once

#include <functional>
#include <string>

namespace qf {

struct Main;
class MainWindowView;
class SpamListControl;
class ArchiveBrowser;
class ArchiveSearch;
class TextCopyViewer;

// The keys the handler knows; letters and function keys by key, whatever Shift makes of them.
enum class MainKey { a, escape, n, r, del, f1, f2, f3, f, control, f7, f8, f11, f12, enter, space, other };

// Modifier bits.
inline constexpr int kKeyShift = 1;
inline constexpr int kKeyCtrl = 2;
inline constexpr int kKeyAlt = 4;

inline constexpr const char* kDebugModeEnabled = "Debug Mode Enabled.";
inline constexpr const char* kDebugModeDisabled = "Debug Mode Disabled.";
inline constexpr const char* kLogEnabled = "Log Enabled.";
inline constexpr const char* kLogDisabled = "Log Disabled.";

// Which control of the main window has the focus.
enum class MainFocus { list, pane, other };

// What the handler needs of the main window beyond its view.
class MainWindowKeysView {
  public:
    virtual ~MainWindowKeysView() = default;
    virtual MainFocus focus() const = 0;
    virtual void select_all_pane_text() = 0;
    virtual void focus_search_button() = 0;
};

// The commands of the rest of the program the keys run.
struct MainWindowKeyActions {
    std::function<void()> check_now;
    std::function<void()> open_help_page;
    std::function<void()> show_scanning_balloon;
    std::function<void()> clear_balloon;
};

class MainWindowKeys {
  public:
    // `viewer` shows an archive file as text for F8 (null: F8 does nothing).
    MainWindowKeys(Main& m, MainWindowView& window, SpamListControl& list, MainWindowKeysView& view,
                   ArchiveBrowser& browser, ArchiveSearch& search, TextCopyViewer* viewer,
                   MainWindowKeyActions actions);

    // The key-down handler: runs every matching action of the key table, each on its own (one
    // that fails does not stop the others).
    void handle_main_window_keys(MainKey key, int modifiers);

  private:
    void toggle_debug_log();
    void toggle_scrambled_log();
    void show_current_archive();
    void first_row_only();
    void store_debug(const std::string& value);

    Main& m_;
    MainWindowView& window_;
    SpamListControl& list_;
    MainWindowKeysView& view_;
    ArchiveBrowser& browser_;
    ArchiveSearch& search_;
    TextCopyViewer* viewer_;
    MainWindowKeyActions actions_;
};

}  // namespace qf
