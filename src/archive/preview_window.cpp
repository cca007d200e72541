/*
 * The preview window's logic: showpreview copies the fields, applies the size limits, runs the
 * window modally and returns what the restore or delete button left in preview_action_, which is
 * "" when the window closed any other way. The other buttons act on the stored fields_. Save and
 * View Source find the archive file from the message id and the spam folder; Save reads it,
 * refuses targets in the spam folder and writes saved_message's bytes. The sender buttons put
 * fields_.from on one sender list unless either list already holds it.
 */
#include "archive/preview_window.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "archive/list_window_guard.h"
#include "archive/message_display.h"
#include "archive/recovery.h"
#include "core/log_writer.h"
#include "core/message_id.h"
#include "core/numbered_lists.h"
#include "core/program_state.h"
#include "mailcheck/archive_file.h"
#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/settings_store.h"
#include "platform/text_copy_viewer.h"

namespace qf {

namespace {

// cap_text cuts before a UTF-8 sequence that would not fit whole, so the name before ".eml" may be
// a few bytes under this.
constexpr size_t kSaveNameCap = 200;
constexpr std::string_view kUnsafeNameCharacters = "<>*|/\\?:\"";

// The folder a path names, resolved ("" when it does not exist).
std::string resolved_folder(const std::string& path) {
    // realpath resolves links and "..", so two spellings of one folder compare equal; a path that
    // does not exist gives "".
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// Same device and inode is the same file, even under another name or through a hard link.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a sender address can go on a list: something before and after its "@".
bool has_address(const std::string& from) { return from.find('@') != std::string::npos; }

}  // namespace

TwipsRect preview_window_place(const TwipsRect& main) {
    // Example: a main window of 10000 by 8000 twips gives 8150 by 7200 before clamping.
    const TwipsSize size = clamp_preview_size(
        {static_cast<int32_t>(main.width * 0.815), static_cast<int32_t>(main.height * 0.9)});
    return TwipsRect{main.left + 990, main.top + 240, size.width, size.height};
}

TwipsSize clamp_preview_size(TwipsSize s) {
    // The minimum is applied before the maximum, so if the limits ever crossed, the maximum would
    // win.
    if (s.height < kPreviewMinHeight) s.height = kPreviewMinHeight;
    if (s.width < kPreviewMinWidth) s.width = kPreviewMinWidth;
    if (s.height > kPreviewMaxHeight) s.height = kPreviewMaxHeight;
    if (s.width > kPreviewMaxWidth) s.width = kPreviewMaxWidth;
    return s;
}

std::string save_file_name(std::string_view subject) {
    std::string name(subject);
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above stay, so a UTF-8 subject keeps its letters; CR, LF and tab fall
        // under 0x20.
        if (kUnsafeNameCharacters.find(c) != std::string_view::npos || u < 0x20 || u == 0x7F) c = '_';
    }
    name = cap_text(std::move(name), kSaveNameCap);
    if (name.empty()) name = "message";
    return name + ".eml";
}

std::string saved_message(std::string_view file) {
    if (is_encoded_archive(file)) {
        std::string message = decode_archive(file);
        // A decoded message that does not end with LF gets a closing CR LF.
        if (message.empty() || message.back() != '\n') message += "\r\n";
        return message;
    }
    std::string out;
    // Room for the CRs that lines ending in a bare LF gain.
    out.reserve(file.size() + file.size() / 32);
    size_t start = 0;
    // Each line, whether ended by LF, CR LF or the end of the file, is written with CR LF: "a\nb"
    // gives "a\r\nb\r\n". A final LF adds no empty line, because the loop stops at the end.
    while (start < file.size()) {
        const size_t lf = file.find('\n', start);
        const size_t end = lf == std::string_view::npos ? file.size() : lf;
        std::string_view line = file.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.append(line);
        out.append("\r\n");
        start = lf == std::string_view::npos ? file.size() : lf + 1;
    }
    return out;
}

std::string print_text(const PreviewFields& f) {
    return "From: " + f.from + "\r\nTo: " + f.to + "\r\nSubject: " + f.subject + "\r\n\r\n" + f.body;
}

PreviewWindow::PreviewWindow(Main& m, PreviewWindowControls& controls, TextCopyViewer* viewer)
    : m_(m), controls_(controls), viewer_(viewer) {}

std::string PreviewWindow::showpreview(const PreviewFields& fields) {
    const ListWindowOpen open(m_);
    // Cleared, so a window closed without Restore or Delete answers "".
    preview_action_.clear();
    fields_ = fields;
    set_window_size_limits(m_.window_size_table, controls_, kPreviewMinWidth, kPreviewMinHeight,
                           kPreviewMaxWidth, kPreviewMaxHeight);
    controls_.show_fields(fields_);
    controls_.run_modal();
    // Runs only after run_modal has returned, so the limits hold for the whole time the window is
    // shown.
    remove_window_size_limits(m_.window_size_table, controls_);
    return preview_action_;
}

std::string PreviewWindow::archive_file() const {
    // Both the id and the folder must pass their checks, otherwise "", which Save and View Source
    // treat as no archive file.
    if (!is_archive_id(fields_.message_id) || !has_spam_folder(fields_.spambin)) return {};
    return archive_path(fields_.spambin, fields_.message_id);
}

void PreviewWindow::restore() {
    preview_action_ = std::string(kPreviewRestore);
    controls_.close_window();
}

void PreviewWindow::delete_message() {
    preview_action_ = std::string(kPreviewDelete);
    controls_.close_window();
}

void PreviewWindow::close() { controls_.close_window(); }

void PreviewWindow::idle_timer(bool window_in_front) {
    if (!window_in_front) controls_.close_window();
}

void PreviewWindow::view_source() {
    // A body with the attachment warning already shows the message source, so no viewer is opened.
    if (fields_.body.find(kAttachmentWarningStart) != std::string::npos) {
        controls_.show_message(kSourceAlreadyShown);
        return;
    }
    const std::string path = archive_file();
    // This reason stays when the path is empty; the "no viewer" below replaces it.
    std::string error = "no archive file can be named by the id " + fields_.message_id;
    if (!path.empty() && viewer_ != nullptr && viewer_->open_copy(path, fields_.message_id, error)) return;
    if (viewer_ == nullptr) error = "no viewer";
    write_log(m_, "View Source: could not show " + path + ": " + error);
    controls_.show_failure(kSourceNotShown + error + ".");
}

void PreviewWindow::printout() {
    std::string error;
    // A print the user cancelled is treated like one that printed: nothing is logged or shown.
    if (controls_.print_document(print_text(fields_), error) != PrintOutcome::failed) return;
    write_log(m_, "Print: " + error);
    controls_.show_failure(kPrintFailed + error + ".");
}

void PreviewWindow::save() {
    const std::string archive = archive_file();
    const std::string target = controls_.ask_save_path(save_file_name(fields_.subject));
    if (target.empty()) return;
    std::string error;
    std::string bytes;
    if (archive.empty()) {
        error = "no archive file can be named by the id " + fields_.message_id;
    } else if (bool cut = false;
               !read_regular_file(archive, kMaxViewedFileBytes, bytes, error, &cut, FilePlace::own_folder)) {
        error = "the archived copy cannot be read (" + error + ")";
    } else if (cut) {
        error = "the archived copy is too large";
    }
    if (!error.empty()) {
        write_log(m_, "Save: " + error);
        controls_.show_failure(kSaveFailed + error);
        return;
    }

    // Never over the archive itself (under any name) or another file of the spam folder.
    struct stat target_st {};
    // Only an existing target is checked; a new name goes straight to writing.
    if (::stat(target.c_str(), &target_st) == 0) {
        struct stat archive_st {};
        const bool is_archive = ::stat(archive.c_str(), &archive_st) == 0 && same_file(target_st, archive_st);
        const std::string folder = resolved_folder(parent_of(target));
        // A target whose resolved folder is the resolved spam folder is refused even when it is
        // not the archive file itself.
        if (is_archive || (!folder.empty() && folder == resolved_folder(fields_.spambin))) {
            write_log(m_, "Save refused - the target is a file of the spam folder: " + target);
            controls_.show_failure(kSaveOverOwnFile);
            return;
        }
        // A directory or other non-regular file is refused before the user is asked about
        // replacing it.
        if (!S_ISREG(target_st.st_mode)) {
            controls_.show_failure(std::string(kSaveFailed) + target + " is not a file.");
            return;
        }
        if (!controls_.ask_yes_no(target + kSaveReplaceQuestion)) return;
    }
    // The file is created with mode 0600.
    if (!replace_file_atomically(target, saved_message(bytes), 0600, &error)) {
        write_log(m_, "Save: could not write " + target + ": " + error);
        controls_.show_failure(kSaveFailed + error);
        return;
    }
    write_log(m_, "Saved message " + fields_.message_id + " to " + target);
}

// The sender texts of one of the two sender lists.
struct SenderListTexts {
    NumberedList list;   // the list the sender goes on
    NumberedList other;  // the list that must not hold it already
    // The first three are appended after the sender's address; log_head starts the log line when
    // adding fails.
    std::string_view already_here, listed_there, added, log_head;
};

bool PreviewWindow::add_sender(const SenderListTexts& t) {
    const std::string& from = fields_.from;
    // Only an "@" somewhere in the From text is required.
    if (!has_address(from)) {
        controls_.show_message(kSenderNeedsAddress);
        return false;
    }
    // Without a settings store nothing is shown and false is returned.
    if (m_.store == nullptr) return false;
    SettingsStore& store = *m_.store;
    // The sender's own list is checked first, so an address on both lists gets only the "already
    // here" message.
    if (list_contains(store, t.list, from)) {
        controls_.show_message(from + std::string(t.already_here));
    } else if (list_contains(store, t.other, from)) {
        controls_.show_message(from + std::string(t.listed_there));
    } else if (add_to_numbered_list(store, t.list, from)) {
        controls_.show_message(from + std::string(t.added));
    } else {
        write_log(m_, std::string(t.log_head) + ": could not add " + from + ": " + store.last_error());
        controls_.show_failure(kSenderNotAdded + store.last_error());
        return false;
    }
    // Also true when the sender was already on this list.
    return true;
}

void PreviewWindow::known_good_sender() {
    // The tip follows only when the sender is on the good list; showsenderstip itself decides
    // whether it was already shown.
    if (add_sender({NumberedList::known_senders, NumberedList::known_bad_senders, kAlreadyGoodSender,
                    kListedAsBadSender, kAddedGoodSender, "Known Good Sender"}))
        showsenderstip(m_, controls_);
}

void PreviewWindow::known_bad_sender() {
    add_sender({NumberedList::known_bad_senders, NumberedList::known_senders, kAlreadyBadSender,
                kListedAsGoodSender, kAddedBadSender, "Known Bad Sender"});
}

}  // namespace qf
