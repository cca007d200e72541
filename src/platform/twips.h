// Window places and sizes in twips (1/1440 inch), as the program states and stores them; they
// become pixels at the screen's twips per pixel (15 at 96 dots per inch).
#pragma once

#include <cstdint>

namespace qf {

struct TwipsRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const TwipsRect&) const = default;
};

}  // namespace qf
