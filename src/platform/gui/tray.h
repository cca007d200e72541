// The tray icon on the desktop's notification area (QSystemTrayIcon) with its menu
// "&Check Now", separator, "&Restore", "&Close" and its three pictures, drawn here.
#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "platform/gui/desktop_notifications.h"
#include "platform/tray_icon.h"

namespace qf {

// The 16 x 16 picture (and larger sizes of the same drawing for the window's icon).
QIcon tray_picture_icon(TrayPicture picture);

class QtTrayIcon final : public QObject, public TrayIconView {
    Q_OBJECT
public:
    explicit QtTrayIcon(QObject* parent = nullptr);
    // Balloons go to the notification service on `bus` (the session bus by default).
    explicit QtTrayIcon(const QDBusConnection& bus, QObject* parent = nullptr);
    ~QtTrayIcon() override;

    // While this answers false (start-up's set-up dialogs run) the menu's commands are disabled.
    void set_menu_allowed(std::function<bool()> allowed) { menu_allowed_ = std::move(allowed); }

    bool available() const override;
    void add(TrayPicture picture, const std::string& tip) override;
    void modify(TrayPicture picture, const std::string& tip) override;
    void remove() override;
    void show_balloon(const std::string& title, const std::string& text, int timeout_ms) override;
    void clear_balloon() override;
    void popup_menu() override;

    QMenu& menu() { return menu_; }
    QAction* check_now_action() const { return check_now_; }
    QAction* restore_action() const { return restore_; }
    QAction* close_action() const { return close_; }
    const QSystemTrayIcon& icon() const { return icon_; }
    const DesktopNotifications& notifications() const { return notifications_; }

  signals:
    // A mouse event on the icon, as 514 (left button up), 515 (double click) or 517 (right button up).
    void tray_event(int code);
    void check_now_requested();
    void restore_requested();
    void close_requested();

private:
    QSystemTrayIcon icon_;
    QMenu menu_;
    QAction* check_now_ = nullptr;
    QAction* restore_ = nullptr;
    QAction* close_ = nullptr;
    std::function<bool()> menu_allowed_;
    DesktopNotifications notifications_;
    // A balloon went to the tray's own message because no notification service runs.
    bool tray_message_shown_ = false;
};

}  // namespace qf
