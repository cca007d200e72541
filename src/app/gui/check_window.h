// The main window as the check of the mailboxes sees it: where the progress window goes, the
// message boxes of a failed log-on and of a check without accounts, the status bar's word on
// failed checks, and showing the window.
#pragma once

#include <functional>

#include "mailcheck/check_views.h"

namespace qf {

class MainWindowFrame;

class CheckWindow final : public CheckWindowView {
  public:
    // `show_main_window` brings the window back from the tray as the tray's Restore does.
    CheckWindow(MainWindowFrame& window, std::function<void()> show_main_window);

    std::optional<TwipsRect> front_main_window() const override;
    void show_message(const std::string& text) override;
    void refresh_main_window() override;
    void show_connection_error(const std::string& text) override;
    void show_main_window() override;
    void show_failed_checks(const std::string& text) override;

  private:
    MainWindowFrame& window_;
    std::function<void()> show_main_window_;
};

}  // namespace qf
