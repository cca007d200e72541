// The program's icon in the desktop's notification area, as the core sees it. The real one is a
// QSystemTrayIcon (platform/gui/tray.h); tests use a recording stand-in.
#pragma once

#include <string>

namespace qf {

// The three pictures: the plain one (idle), the plain one with a check mark (checking) and with an
// envelope in its lower half (mail waiting on a server).
enum class TrayPicture { idle, checking, mail_waiting };

// The mouse events of the tray icon, numbered as the window's own mouse messages.
inline constexpr int kTrayLeftButtonUp = 514;
inline constexpr int kTrayLeftDoubleClick = 515;
inline constexpr int kTrayRightButtonUp = 517;

// A tip holds at most this many bytes.
inline constexpr size_t kTrayTipMaxBytes = 127;

class TrayIconView {
public:
    virtual ~TrayIconView() = default;
    // False where the desktop has no notification area; the window then minimises instead of
    // hiding, so that it can still be reached.
    virtual bool available() const = 0;
    virtual void add(TrayPicture picture, const std::string& tip) = 0;
    virtual void modify(TrayPicture picture, const std::string& tip) = 0;
    virtual void remove() = 0;
    virtual void show_balloon(const std::string& title, const std::string& text, int timeout_ms) = 0;
    virtual void clear_balloon() = 0;
    // Opens the tray menu at the mouse ("&Check Now", separator, "&Restore", "&Close").
    virtual void popup_menu() = 0;
};

// The tip cut to what the notification area takes, never inside a UTF-8 character.
std::string tray_tip_text(const std::string& tip);

}  // namespace qf
