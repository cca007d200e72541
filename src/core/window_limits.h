// Keeping a window between a smallest and a largest size while the user drags its border. The
// limits are given in twips (1/1440 inch) and applied in pixels of the window's screen. A window
// is registered at most once until it is removed again; removing one that was never registered
// does nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace qf {

// A window whose size can be limited: the widget (or a test's stand-in) behind it.
class SizeLimitedWindow {
public:
    virtual ~SizeLimitedWindow() = default;
    // Twips per pixel of the window's screen, across and down (15 at 96 dots per inch).
    virtual double twips_per_pixel_x() const = 0;
    virtual double twips_per_pixel_y() const = 0;
    virtual void apply_size_limits(int min_width, int min_height, int max_width, int max_height) = 0;
    // Gives the window back the limits it had before it was registered.
    virtual void clear_size_limits() = 0;
};

// One registered window with its limits in pixels.
struct WindowSizeRecord {
    SizeLimitedWindow* form = nullptr;
    int32_t min_width = 0;
    int32_t min_height = 0;
    int32_t max_width = 0;
    int32_t max_height = 0;
};

// The registered windows, in the order of registration.
struct WindowSizeTable {
    std::vector<WindowSizeRecord> records;
};

// Twips to whole pixels, halves to the even neighbour.
int32_t twips_to_pixels(int32_t twips, double twips_per_pixel);

// Registers the window with its limits (in twips) and applies them. A window that is already
// registered keeps its record and limits.
void set_window_size_limits(WindowSizeTable& table, SizeLimitedWindow& form, int32_t min_width, int32_t min_height,
                            int32_t max_width, int32_t max_height);

// Removes the window's record and its limits; nothing happens for a window that is not registered.
void remove_window_size_limits(WindowSizeTable& table, SizeLimitedWindow& form);

// The limits of the main window and of the preview window, in twips.
inline constexpr int32_t kMainMinWidth = 7000, kMainMinHeight = 6120, kMainMaxWidth = 37000, kMainMaxHeight = 33000;
inline constexpr int32_t kPreviewMinWidth = 7570, kPreviewMinHeight = 5000, kPreviewMaxWidth = 18000,
                         kPreviewMaxHeight = 17000;

}  // namespace qf
