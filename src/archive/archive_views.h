// The windows the spam list's commands open, as the commands see them: the delete confirmation
// and the window that shows one whole message. The Qt windows are in archive/gui/; tests use
// scripted stand-ins.
#pragma once

#include <string>
#include <string_view>

namespace qf {

// Answers of the delete confirmation.
inline constexpr std::string_view kDeleteYes = "yes";
inline constexpr std::string_view kDeleteNo = "no";

struct DeletePromptAnswer {
    std::string answer;     // "yes" after Yes, "no" after No, "" when the window closed otherwise
    bool dont_ask = false;  // "Don't prompt me again." was ticked when the window closed
};

// The confirmation window `delete_prompt` (caption "Delete?").
class DeletePromptView {
  public:
    virtual ~DeletePromptView() = default;
    // Shows the window modally and answers once it has closed.
    virtual DeletePromptAnswer delete_ok() = 0;
};

// Answers of the message window.
inline constexpr std::string_view kPreviewRestore = "restore";
inline constexpr std::string_view kPreviewDelete = "delete";

// What the message window shows. Every text comes from outside and is shown as plain text.
struct PreviewFields {
    std::string from;
    std::string to;
    std::string subject;
    std::string body;
    std::string spambin;     // the spam folder the message is kept in
    std::string message_id;  // the message's id: its archive file is <spambin>/<message_id>.eml
};

class PreviewWindowView {
  public:
    virtual ~PreviewWindowView() = default;
    // Shows the message modally; answers "restore", "delete" or "" (closed).
    virtual std::string showpreview(const PreviewFields& fields) = 0;
};

}  // namespace qf
