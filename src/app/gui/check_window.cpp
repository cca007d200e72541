/*
 * Adapts the main window frame to the mail check's window interface by forwarding each call to the
 * frame.
 */
#include "app/gui/check_window.h"

#include "app/gui/main_window_frame.h"

namespace qf {

CheckWindow::CheckWindow(MainWindowFrame& window, std::function<void()> show_main_window)
    : window_(window), show_main_window_(std::move(show_main_window)) {}

// The rectangle is given only while the window is shown, not minimised and active. Each pixel
// value is scaled to twips and rounded to nearest: 100 px at 15 twips per pixel gives 1500.
std::optional<TwipsRect> CheckWindow::front_main_window() const {
    if (!window_.isVisible() || window_.isMinimized() || !window_.isActiveWindow()) return std::nullopt;
    const QRect r = window_.frameGeometry();
    const double tx = window_.twips_per_pixel_x();
    const double ty = window_.twips_per_pixel_y();
    return TwipsRect{static_cast<int32_t>(r.left() * tx + 0.5), static_cast<int32_t>(r.top() * ty + 0.5),
                     static_cast<int32_t>(r.width() * tx + 0.5), static_cast<int32_t>(r.height() * ty + 0.5)};
}

void CheckWindow::show_message(const std::string& text) { window_.show_message(text); }

void CheckWindow::refresh_main_window() { window_.update(); }

void CheckWindow::show_connection_error(const std::string& text) { window_.show_failure(text); }

void CheckWindow::show_failed_checks(const std::string& text) {
    // The failed-checks panel is the separate line above the status bar, which can change the
    // controls' layout height.
    window_.set_status_text(kStatusFailedChecks, text);
}

void CheckWindow::show_main_window() {
    if (show_main_window_) {
        show_main_window_();
    } else {
        window_.show_normal();
    }
    // This does nothing if the window is still hidden, since bring_to_front returns early when it
    // is not visible.
    window_.bring_to_front();
}

}  // namespace qf
