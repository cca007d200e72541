/*
 * Works out the room a window has on its screen and sizes the window to it, either once
 * (fit_to_screen) or on every later layout change and show (keep_fitted_to_screen). The latter
 * installs an event filter owned by the window itself, so it lives exactly as long as the window
 * does, and it refits on each LayoutRequest or Show. Both go through screen_room, which returns an
 * empty size when no screen is found; both then leave the size to the layout alone.
 */
#include "platform/gui/screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace qf {

QSize screen_room(const QWidget* window) {
    if (window == nullptr) return {};
    const QWidget* parent = window->parentWidget();
    // The parent's screen comes first, then the window's own, then the primary screen.
    QScreen* screen = parent != nullptr ? parent->screen() : window->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return {};
    // The window manager's frame is not known before the window shows: the style's title bar and
    // frame stand in for it.
    const QStyle* style = window->style();
    const int frame = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window);
    const int title = style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    const QSize free = screen->availableGeometry().size();
    // For example, a free area of 1920 x 1040 with a frame of 4 and a title of 22 gives 1912 x
    // 1010; a negative result is clamped to 0.
    return {std::max(0, free.width() - 2 * frame), std::max(0, free.height() - title - 2 * frame)};
}

namespace {

// Sets its window's size from the layout whenever the layout asks for another size or the window
// shows (on what may be another screen).
class ScreenFitKeeper final : public QObject {
  public:
    // Parented to the window, so the keeper is deleted together with it.
    explicit ScreenFitKeeper(QWidget* window) : QObject(window), window_(window) {}

    void fit() {
        QLayout* layout = window_->layout();
        if (layout == nullptr) return;
        const QSize hint = layout->totalSizeHint();
        const QSize room = screen_room(window_);
        const int width = room.isEmpty() ? hint.width() : std::min(hint.width(), room.width());
        // The height is asked for at the clamped width, so texts that wrap get the extra lines
        // they need. A hint 2400 wide in a room 1912 wide gives a width of 1912 and the height the
        // layout needs at 1912.
        int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : hint.height();
        if (!room.isEmpty()) height = std::min(height, room.height());
        // Only sets the size when the window is not already fixed at exactly this size.
        if (window_->minimumSize() != QSize(width, height) || window_->maximumSize() != QSize(width, height))
            window_->setFixedSize(width, height);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
            fit();
        // Returning false lets every event still reach the window.
        return false;
    }

  private:
    QWidget* window_;
};

}  // namespace

void keep_fitted_to_screen(QWidget* window) {
    if (window == nullptr) return;
    // Without this, the layout's own size constraint would set the window's size against the
    // keeper's.
    if (QLayout* layout = window->layout()) layout->setSizeConstraint(QLayout::SetNoConstraint);
    auto* keeper = new ScreenFitKeeper(window);
    window->installEventFilter(keeper);
    keeper->fit();
}

void fit_to_screen(QWidget* window) {
    const QSize room = screen_room(window);
    if (window == nullptr || room.isEmpty()) return;
    window->setMaximumSize(room.boundedTo(window->maximumSize()));
    if (QLayout* layout = window->layout()) layout->activate();
    // Activating the layout first makes sizeHint reflect the current contents; the minimum size
    // then wins over the room.
    const QSize wanted = window->sizeHint().isValid() ? window->sizeHint() : window->size();
    window->resize(wanted.boundedTo(room).expandedTo(window->minimumSize()));
}

}  // namespace qf
