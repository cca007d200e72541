// What recovery needs of the screen: message boxes, a yes/no question, the progress window and
// where to put it. The Qt form is archive/gui/recovery_prompts.h; tests script their own.
#pragma once

#include <string>

#include "platform/twips.h"

namespace qf {

class ProgressView;

// Message boxes titled "Quillfen". Texts are plain text; paragraphs are joined by "\r\r".
class MessagePrompts {
  public:
    virtual ~MessagePrompts() = default;
    // A message with an OK button.
    virtual void show_message(const std::string& text) = 0;
    // The same for a message that reports a failure: the box shows the warning icon.
    virtual void show_failure(const std::string& text) { show_message(text); }
    // A question with Yes and No buttons; true for Yes.
    virtual bool ask_yes_no(const std::string& text) = 0;
};

class RecoveryView : public MessagePrompts {
  public:
    // The progress window `spamcheck`.
    virtual ProgressView& progress() = 0;
    // Where the main window is, and the screen's work area, in twips.
    virtual TwipsRect main_window_rect() const = 0;
    virtual TwipsRect screen_rect() const = 0;
};

}  // namespace qf
