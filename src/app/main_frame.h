// The main window's frame logic: the layout of its controls for any size, the tray icon with its
// pictures, tip, balloon, mouse events and menu, the Options and Help commands, and every orderly
// exit of the program. It works on the window and the tray through their views.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/main_window_view.h"
#include "mailcheck/check_views.h"
#include "platform/tray_icon.h"

namespace qf {

struct Main;
class CheckSteps;
class SetupServices;
class SettingsStore;

inline constexpr const char* kCheckingStatus = "Checking - Please Standby...";
inline constexpr const char* kNormalExitText = "Normal Exit";
inline constexpr const char* kShutdownExitText = "Exiting - Windows is Shutting Down";
inline constexpr const char* kScanningBalloonTitle = "Quillfen is scanning a large number of new messages...";
inline constexpr const char* kScanningBalloonText =
    "To avoid spam, wait for Quillfen to finish before checking your mail.";
inline constexpr int kScanningBalloonMs = 10000;
inline constexpr int kNoticeMs = 0;  // a notice stays until the user closes it
inline constexpr const char* kHelpPagePath = "/qf17/help.html";
inline constexpr const char* kHomePagePath = "/";

// Why the main window is being closed.
enum class UnloadMode : int {
    control_menu = 0,  // the window's close box
    code = 1,
    session_end = 2,   // the desktop session is ending (log-out, shutdown)
    task_manager = 3,
};

// Where the movable controls go for a window of outer width `width` and inner height
// `scale_height` (twips). `first_layout` is true only for the first layout of the run.
FormLayout compute_form_layout(int32_t width, int32_t scale_height, bool show_preview, int16_t account_count,
                               bool first_layout);

// Ends the program in order; the wait loop calls it when a close waited for a check to end.
class ProgramExits {
public:
    virtual ~ProgramExits() = default;
    virtual void exit_program(const std::string& exit_text) = 0;
};

struct FramePlatform {
    std::function<void(const std::string& path)> open_web_page;  // a page of the maker's web site
    std::function<void(int code)> end_process;                 // ends the process at once
    // From now on, answers every box and dialog that is open or opens later with its default, as
    // nobody is left to answer it.
    std::function<void()> answer_open_boxes;
    // Removes the files the program made for the run only (the text copies of message sources),
    // which the end of the process would otherwise leave behind.
    std::function<void()> remove_run_files;
};

class MainFrame final : public ProgramExits, public CheckTrayView {
public:
    MainFrame(Main& m, MainWindowView& window, TrayIconView& tray, CheckSteps& check, SetupServices& setup,
              SettingsStore& settings, FramePlatform platform);

    // Tray icon and balloon.
    void add_tray_icon();  // the plain picture with the tip "Quillfen"
    void set_tray_icon(TrayPicture picture, const std::string& tip) override;
    void make_sure_tray_icon_present() override;
    void icon_on() override;
    void icon_off() override;
    void show_scanning_balloon() override;
    void clear_balloon() override;
    // Without a tray a minimised window asks for the user's attention instead.
    void spam_caught() override;
    // A desktop notification, as the balloon is; it stays until the user closes it.
    void show_notice(const std::string& title, const std::string& text) override;
    TrayPicture tray_picture() const { return picture_; }
    const std::string& tray_tip() const { return tip_; }
    // Where the desktop has no notification area the window must stay reachable: it is shown at
    // start-up (minimised when started at log-on) and minimised instead of hidden later.
    void show_in_taskbar_without_tray();
    // The notification area can come and go while the program runs (a panel restarted, a tray
    // extension switched on or off): the icon follows it, and a window hidden in a tray that went
    // away comes back minimised. Called now and then once the icon was first added.
    void follow_tray();

    // Mouse events of the tray icon and the tray menu.
    void tray_icon_event(int code);
    void tray_menu_restore();
    void tray_menu_close();
    // Shows the window again from the tray, maximised when it was last laid out maximised.
    void restore_window();

    // The window's close query: answers true when the close is refused (the window then hides in
    // the tray); a session end exits.
    bool query_close_main_window(UnloadMode mode);

    void Form_Resize();
    // The size Form_Resize stored last time; maximising waits until the window is restored.
    void restore_window_size();
    void open_options();
    void open_help_page();

    // Removes the main window's size limits (before every exit).
    void unhook_main_window();
    void exit_program(const std::string& exit_text) override;

private:
    // Hides the window in the tray, or minimises it where no tray exists.
    void put_away();
    // Exits now, or once the running check has ended its session.
    void request_exit(const std::string& exit_text, bool session_end);
    void save_if_changed(const std::string& key, const std::string& value);

    Main& m_;
    MainWindowView& window_;
    TrayIconView& tray_;
    CheckSteps& check_;
    SetupServices& setup_;
    SettingsStore& settings_;
    FramePlatform platform_;
    TrayPicture picture_ = TrayPicture::idle;
    std::string tip_;
    bool tray_added_ = false;
    bool following_tray_ = false;
    bool help_button_placed_ = false;
    bool exiting_ = false;
    bool answering_boxes_ = false;

public:
    bool exiting() const { return exiting_; }
};

}  // namespace qf
