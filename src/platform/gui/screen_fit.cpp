#include "platform/gui/screen_fit.h"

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
    QScreen* screen = parent != nullptr ? parent->screen() : window->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return {};
    // The window manager's frame is not known before the window shows: the style's title bar and
    // frame stand in for it.
    const QStyle* style = window->style();
    const int frame = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window);
    const int title = style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    const QSize free = screen->availableGeometry().size();
    return {std::max(0, free.width() - 2 * frame), std::max(0, free.height() - title - 2 * frame)};
}

void fit_to_screen(QWidget* window) {
    const QSize room = screen_room(window);
    if (window == nullptr || room.isEmpty()) return;
    window->setMaximumSize(room.boundedTo(window->maximumSize()));
    if (QLayout* layout = window->layout()) layout->activate();
    const QSize wanted = window->sizeHint().isValid() ? window->sizeHint() : window->size();
    window->resize(wanted.boundedTo(room).expandedTo(window->minimumSize()));
}

}  // namespace qf
