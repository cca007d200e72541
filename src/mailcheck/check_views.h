// What the check of the mailboxes needs of the windows around it: the main window (where the
// progress window goes, the message boxes), the tray icon, the progress window, the spam list,
// the account dialog and the sound player. The program hands in its windows; tests hand in
// recording stand-ins.
#pragma once

#include <optional>
#include <string>

#include "mailcheck/pop3_requests.h"
#include "mailcheck/scoring_chain.h"
#include "platform/tray_icon.h"
#include "platform/twips.h"

namespace qf {

class ProgressView;
class SpamListView;
class SetupServices;
class SoundPlayer;

// The main window as the check sees it. As a ConnectionErrorPrompt it shows the box of a failed
// log-on and then the main window.
class CheckWindowView : public ConnectionErrorPrompt {
  public:
    // The main window's place in twips while it is visible and in front of the other windows;
    // nothing otherwise (the progress window then stays hidden).
    virtual std::optional<TwipsRect> front_main_window() const = 0;
    // A message box with an OK button, titled "Quillfen"; returns when it was closed.
    virtual void show_message(const std::string& text) = 0;
    virtual void refresh_main_window() = 0;
    // The accounts whose last check failed, with why, in the status bar; "" clears it.
    virtual void show_failed_checks(const std::string& text) = 0;
};

// The tray icon as the check sets it. The checking picture on and off (CheckingIconView) is also
// what the scoring chain switches.
class CheckTrayView : public CheckingIconView {
  public:
    virtual void set_tray_icon(TrayPicture picture, const std::string& tip) = 0;
    // Adds the icon again with its picture and tip, so that an icon the desktop lost comes back.
    virtual void make_sure_tray_icon_present() = 0;
    virtual void show_scanning_balloon() = 0;
    virtual void clear_balloon() = 0;
    // A spam message was caught and listed.
    virtual void spam_caught() = 0;
    // Tells the user something the check did that they must know of (as the balloon does).
    virtual void show_notice(const std::string& title, const std::string& text) = 0;
};

// The views a check works on; one left null is passed over (no tray: no icon changes, no main
// window: no message boxes, no progress window: nothing to show and nothing that cancels).
struct CheckViews {
    ProgressView* progress = nullptr;
    CheckWindowView* window = nullptr;
    CheckTrayView* tray = nullptr;
    SpamListView* spam_list = nullptr;
    SetupServices* setup = nullptr;
    SoundPlayer* sound = nullptr;
};

}  // namespace qf
