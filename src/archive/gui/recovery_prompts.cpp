/*
 * Gives recovery its Qt boxes and the twips rectangles it places the progress window by. Boxes go
 * over the main window only while it is visible. Without a main window main_window_rect falls back
 * to screen_rect, and without a screen screen_rect falls back to a fixed rectangle.
 */
#include "archive/gui/recovery_prompts.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/gui/message_boxes.h"

namespace qf {

namespace {

// A missing screen or a non-positive DPI falls back to 96, which is 15 twips per pixel.
double twips_per_pixel(const QScreen* screen) {
    const double dpi = screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
    return 1440.0 / (dpi > 0 ? dpi : 96.0);
}

TwipsRect to_twips(const QRect& r, const QScreen* screen) {
    // Truncates rather than rounds: at 100 DPI, 14.4 twips per pixel, 3 px gives 43.
    const double k = twips_per_pixel(screen);
    return TwipsRect{static_cast<int32_t>(r.left() * k), static_cast<int32_t>(r.top() * k),
                     static_cast<int32_t>(r.width() * k), static_cast<int32_t>(r.height() * k)};
}

}  // namespace

QtRecoveryView::QtRecoveryView(QWidget* main_window, ProgressView& progress)
    : main_window_(main_window), progress_(progress) {}

QWidget* QtRecoveryView::dialog_parent() const {
    return main_window_ != nullptr && main_window_->isVisible() ? main_window_.data() : nullptr;
}

void QtRecoveryView::show_message(const std::string& text) { show_message_box(dialog_parent(), text); }

void QtRecoveryView::show_failure(const std::string& text) { show_failure_box(dialog_parent(), text); }

bool QtRecoveryView::ask_yes_no(const std::string& text) { return ask_yes_no_box(dialog_parent(), text); }

TwipsRect QtRecoveryView::main_window_rect() const {
    // A QPointer also reads null once the main window is deleted.
    if (main_window_ == nullptr) return screen_rect();
    return to_twips(main_window_->frameGeometry(), main_window_->screen());
}

TwipsRect QtRecoveryView::screen_rect() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return TwipsRect{0, 0, 15 * 1024, 15 * 768};
    return to_twips(screen->availableGeometry(), screen);
}

}  // namespace qf
