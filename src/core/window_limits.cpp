/*
 * Keeps a table of windows with size limits in pixels. set_window_size_limits converts each twip
 * limit with its own axis's twips per pixel, records the result and applies it to the window.
 * remove_window_size_limits erases the record and clears the window's limits. Records are matched
 * by the window's address.
 */
#include "core/window_limits.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace qf {

namespace {

std::vector<WindowSizeRecord>::iterator find_record(WindowSizeTable& table, const SizeLimitedWindow& form) {
    // The last match counts, as a table can only ever hold one record per window anyway.
    auto it = std::find_if(table.records.rbegin(), table.records.rend(),
                           [&](const WindowSizeRecord& r) { return r.form == &form; });
    // std::next(it).base() turns the reverse iterator into a forward iterator to the same element,
    // so callers can erase the matched record.
    return it == table.records.rend() ? table.records.end() : std::next(it).base();
}

}  // namespace

int32_t twips_to_pixels(int32_t twips, double twips_per_pixel) {
    // A zero, negative or NaN ratio falls back to 15 twips per pixel; the negated test also
    // catches NaN.
    if (!(twips_per_pixel > 0)) twips_per_pixel = 15.0;
    // nearbyint rounds in the current mode, which is to-nearest-even unless someone changed it.
    const int saved = std::fegetround();
    // Forced to-nearest and restored afterwards: at 10 twips per pixel, 225 twips is 22.5 and
    // gives 22, while 235 gives 24.
    std::fesetround(FE_TONEAREST);
    const double px = std::nearbyint(static_cast<double>(twips) / twips_per_pixel);
    std::fesetround(saved);
    return static_cast<int32_t>(px);
}

void set_window_size_limits(WindowSizeTable& table, SizeLimitedWindow& form, int32_t min_width, int32_t min_height,
                            int32_t max_width, int32_t max_height) {
    if (find_record(table, form) != table.records.end()) return;
    WindowSizeRecord r;
    r.form = &form;
    r.min_width = twips_to_pixels(min_width, form.twips_per_pixel_x());
    r.min_height = twips_to_pixels(min_height, form.twips_per_pixel_y());
    r.max_width = twips_to_pixels(max_width, form.twips_per_pixel_x());
    r.max_height = twips_to_pixels(max_height, form.twips_per_pixel_y());
    table.records.push_back(r);
    form.apply_size_limits(r.min_width, r.min_height, r.max_width, r.max_height);
}

void remove_window_size_limits(WindowSizeTable& table, SizeLimitedWindow& form) {
    const auto it = find_record(table, form);
    if (it == table.records.end()) return;
    table.records.erase(it);
    form.clear_size_limits();
}

}  // namespace qf
