// The progress window `spamcheck` as the check (and a recovery) drives it: captions of its frame
// `Frame1` and label `Label1`, the hidden `cancelcheck` caption through which closing the window
// asks the running check to stop, and showing it over the main window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/twips.h"

namespace qf {

inline constexpr std::string_view kCancelYes = "yes";
inline constexpr std::string_view kCancelNo = "no";
inline constexpr std::string_view kProgressIdleCaption = "Checking for Spam";
// What the label says once a log-on has failed, while the box about it is open.
inline constexpr std::string_view kProgressConnectFailedCaption = "Could not connect to server.";

inline constexpr int32_t kProgressWindowWidth = 3225;
inline constexpr int32_t kProgressWindowHeight = 675;

// Where the progress window goes over `outer` (the main window, or the screen): centred
// across, and 400 twips above the centre.
constexpr TwipsRect progress_window_place(const TwipsRect& outer) {
    return TwipsRect{(outer.width - kProgressWindowWidth) / 2 + outer.left,
                     (outer.height - kProgressWindowHeight) / 2 + outer.top - 400, kProgressWindowWidth,
                     kProgressWindowHeight};
}

class ProgressView {
  public:
    virtual ~ProgressView() = default;
    virtual void set_frame_caption(std::string_view text) = 0;  // `Frame1`
    virtual void set_label_caption(std::string_view text) = 0;  // `Label1`
    // The `cancelcheck` caption: the check sets "no" when it starts; closing the window sets "yes".
    virtual std::string cancel_state() const = 0;
    virtual void set_cancel_state(std::string_view text) = 0;
    // Places the window by progress_window_place over `outer` and shows it (not modal).
    virtual void show_over(const TwipsRect& outer) = 0;
    virtual void hide_window() = 0;
    virtual bool is_shown() const = 0;
};

}  // namespace qf
