// The message preview window: one archived spam message in a window of its own, with the buttons
// that recover it, delete it, put its sender on the known good or known bad senders, save a copy,
// print it and show its source. The window only answers the user's choice ("restore", "delete" or
// ""); the caller carries it out. An idle window closes itself once another program is in front.
//
// The logic is here; the Qt dialog (archive/gui/preview_dialog.h) gives it its controls, and tests
// give it scripted ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive_views.h"
#include "archive/recovery_view.h"
#include "core/window_limits.h"
#include "platform/twips.h"

namespace qf {

struct Main;
class TextCopyViewer;

inline constexpr const char* kPreviewCaption = "Quillfen Message Preview";
inline constexpr int kPreviewIdleMs = 60000;

inline constexpr std::string_view kAttachmentWarningStart = "Warning: This message includes one or more";
inline constexpr const char* kSourceAlreadyShown =
    "For messages with attachments, the full message source is already displayed in the preview window.";
inline constexpr const char* kSenderNeedsAddress =
    "Senders of messages with attachments must be added to known good or bad senders manually.";
inline constexpr const char* kAlreadyGoodSender = " is already on the 'Known Good Senders' list.";
inline constexpr const char* kListedAsBadSender = " is already listed as a 'Known Bad Sender'.";
inline constexpr const char* kAddedGoodSender = " has been added to the 'Known Good Senders' list.";
inline constexpr const char* kAlreadyBadSender = " is already on the 'Known Bad Senders' list.";
inline constexpr const char* kListedAsGoodSender = " is already listed as a 'Known Good Sender'.";
inline constexpr const char* kAddedBadSender = " has been added to the 'Known Bad Senders' list.";
inline constexpr const char* kSaveOverOwnFile =
    "This is the archived copy of the message or another of Quillfen's own files, which cannot be "
    "replaced.\r\rPlease choose another name.";
inline constexpr const char* kSaveReplaceQuestion = " already exists.\r\rDo you want to replace it?";
inline constexpr const char* kSaveFailed = "The message could not be saved: ";
inline constexpr const char* kSenderNotAdded = "The sender could not be added: ";
inline constexpr const char* kPrintFailed = "The message could not be printed: ";
inline constexpr const char* kSourceNotShown = "The message source could not be shown: ";

// Where the window opens over the main window (twips): 240 below its top, 990 right of its left,
// 81.5% of its width and 90% of its height, kept within the window's size limits.
TwipsRect preview_window_place(const TwipsRect& main_window);

// A size the user dragged the window to, brought within the limits (height first, then width).
struct TwipsSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const TwipsSize&) const = default;
};
TwipsSize clamp_preview_size(TwipsSize size);

// The name Save offers: the subject with < > * | / \ ? : " and control characters made "_", at
// most 200 bytes, then ".eml"; "message.eml" for an empty subject.
std::string save_file_name(std::string_view subject);

// What Save writes for an archive file's bytes: an encoded archive decoded (without its notice
// line), a plain one with every line ended by CR LF.
std::string saved_message(std::string_view archive_bytes);

// What Print prints: "From: ", "To: ", "Subject: " with the fields, an empty line, the body.
std::string print_text(const PreviewFields& fields);

struct SenderListTexts;  // what the window says for one of the two sender lists

// How a Print ended: printed, given up by the user in the print dialog, or failed.
enum class PrintOutcome { printed, cancelled, failed };

// The window's controls as the logic uses them.
class PreviewWindowControls : public SizeLimitedWindow, public MessagePrompts {
  public:
    // Fills From, To, Subject, the body and the hidden spam folder label.
    virtual void show_fields(const PreviewFields& fields) = 0;
    // Shows the window modally; returns once it has closed.
    virtual void run_modal() = 0;
    virtual void close_window() = 0;
    // The save-file dialog with the default name and the filter "Email (*.eml)"; "" when cancelled.
    // It does not ask about replacing a file: the logic does.
    virtual std::string ask_save_path(const std::string& default_name) = 0;
    // Asks where to print (the print dialog) and prints the text there; the reason in `error`
    // when it could not.
    virtual PrintOutcome print_document(const std::string& text, std::string& error) = 0;
};

class PreviewWindow {
  public:
    // `viewer` shows the message source (null: View Source shows nothing).
    PreviewWindow(Main& m, PreviewWindowControls& controls, TextCopyViewer* viewer);

    // Shows the window with the fields and answers "restore", "delete" or "" once it has closed.
    std::string showpreview(const PreviewFields& fields);

    // The buttons.
    void save();
    void printout();
    void view_source();
    void known_good_sender();
    void known_bad_sender();
    void restore();
    void delete_message();
    void close();
    // The idle timer: closes the window unless it (or a box of its own) is in front.
    void idle_timer(bool window_in_front);

    const std::string& preview_action() const { return preview_action_; }
    const PreviewFields& fields() const { return fields_; }

  private:
    // Adds the sender to one of the sender lists, saying what happened; true when it is on it now.
    bool add_sender(const SenderListTexts& texts);
    std::string archive_file() const;

    Main& m_;
    PreviewWindowControls& controls_;
    TextCopyViewer* viewer_;
    PreviewFields fields_;
    std::string preview_action_;
};

}  // namespace qf
