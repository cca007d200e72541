// Windows that fit the screen they open on, whatever the font: a dialog whose texts would make it
// wider or taller than the screen's free area (the desktop less its panels) keeps its buttons on
// the screen, its texts wrapping instead.
#pragma once

#include <QSize>

class QWidget;

namespace qf {

// The free area of the screen `window` opens on (its parent's, else its own, else the primary),
// less room for the window's frame and title bar; an empty size when there is no screen.
QSize screen_room(const QWidget* window);

// Keeps `window` within screen_room: its largest size is that room, and a window whose layout
// would be larger is made to fit it.
void fit_to_screen(QWidget* window);

// Keeps `window` at the size its layout asks for, as a dialog of fixed size, but never larger than
// screen_room: where the layout would be wider, texts that wrap are given the room's width and
// the height they then need. The size follows the contents whenever they change. Replaces the
// layout's own size constraint.
void keep_fitted_to_screen(QWidget* window);

}  // namespace qf
