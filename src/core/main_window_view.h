// The main window as the shell's logic sees it: captions, status panels, the spam list, the
// preview pane, its size in twips and its window state. The real one is the Qt window in
// app/gui/main_window_frame.h; tests use a scripted stand-in, so start-up, the wait loop and the
// exits run without a display.
#pragma once

#include <cstdint>
#include <string>

#include "core/window_limits.h"
#include "platform/twips.h"

namespace qf {

class SpamListView;

// Where the movable controls go for one window size (see compute_form_layout).
struct FormLayout {
    TwipsRect frame1;        // "Intercepted Spam" frame
    TwipsRect frame2;        // the button column's frame
    TwipsRect spamlist;
    TwipsRect preview_pane;
    bool preview_visible = true;
    int32_t column_from = 0;
    int32_t column_subject = 0;
    int32_t column_received = 0;
    int32_t column_account = 0;  // 0: hidden
    TwipsRect search;
    TwipsRect help;
    bool operator==(const FormLayout&) const = default;
};

// The status bar's panels.
inline constexpr int kStatusState = 1;         // what the wait loop is doing
inline constexpr int kStatusHeld = 2;          // how many messages are held
inline constexpr int kStatusFailedChecks = 3;  // accounts whose last check failed, and why; mostly empty

class MainWindowView : public SizeLimitedWindow {
public:
    virtual SpamListView& spam_list() = 0;

    virtual void set_caption(const std::string& caption) = 0;
    virtual void set_list_frame_caption(const std::string& caption) = 0;  // Frame1
    virtual std::string list_frame_caption() const = 0;
    virtual void set_status_text(int panel, const std::string& text) = 0;
    virtual std::string status_text(int panel) const = 0;
    virtual void set_preview_text(const std::string& text) = 0;

    // Window state.
    virtual bool is_minimized() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_visible() const = 0;
    virtual void show_normal() = 0;
    virtual void show_maximized() = 0;
    virtual void show_minimized() = 0;
    virtual void hide_window() = 0;
    virtual void bring_to_front() = 0;
    virtual void center_on_screen() = 0;

    // Size in twips, as stored across runs and as the layout works with it. It leaves out the
    // frame the window manager draws: that frame is unknown until the window has been shown, so a
    // size restored at start-up as the outer size would come back larger by the frame every run.
    virtual void set_width_twips(int32_t width) = 0;
    virtual void set_height_twips(int32_t height) = 0;
    virtual int32_t width_twips() const = 0;
    virtual int32_t height_twips() const = 0;
    // The height that the controls share out.
    virtual int32_t scale_height_twips() const = 0;
    virtual void apply_layout(const FormLayout& layout) = 0;

    // The check's progress window and the search window, which belong to the main window.
    virtual void hide_search_window() = 0;
    virtual void hide_progress_window() = 0;
    virtual void show_progress_window() = 0;

    // The window's own menu with the tray menu's commands (Check Now, Close), for desktops that
    // have no tray to carry them.
    virtual void show_window_commands(bool shown) = 0;
    // Asks the desktop to draw the user's eye to the window (its task bar entry flashes or is
    // marked) until the user turns to it.
    virtual void ask_attention() = 0;

    // A message box with an OK button, titled "Quillfen"; the text is shown as plain text.
    virtual void show_message(const std::string& text) = 0;
    // The same for a message that reports a failure: the box shows the warning icon.
    virtual void show_failure(const std::string& text) { show_message(text); }
    // A notice about the program's files (set aside, read only in part): shown without waiting for
    // the user, so that the checks go on; a notice told while one is still shown joins it.
    virtual void show_notice(const std::string& text) { show_message(text); }
};

}  // namespace qf
