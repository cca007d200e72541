// The spam list's commands and events: the preview pane, View, Recover and Delete, sorting by
// column, and putting the next automatic check off while the user works in the list. It reaches
// the list, the main window and the windows it opens through their views, and the spam report
// and recovery through the archive services it is given.
//
// The list's commands never touch the check's current message: they keep the id they work on
// themselves and read archives with parsers of their own, so a command given while a check
// delivers events cannot change what the check archives or records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/archive_services.h"
#include "archive/archive_views.h"
#include "archive/recovery.h"
#include "mailcheck/prune.h"

namespace qf {

struct Main;
class MainWindowView;
class SpamListControl;

inline constexpr const char* kSelectToView = "Please select a message to view.";
inline constexpr const char* kSelectToRecover = "Please select a message to recover.";
inline constexpr const char* kSelectToDelete = "Please select a message to delete.";
inline constexpr const char* kOnlyLastRecovered = "Only the most recently selected message will be restored.";
inline constexpr const char* kArchiveNotFound = kArchiveMissingMessage;

// A click or key in the list puts the next automatic check at least this far off (1/100 s).
inline constexpr int32_t kListPostponeCountdown = 2000;

struct ArchiveBrowserViews {
    MainWindowView& window;  // preview pane and message boxes
    SpamListControl& list;   // `spamlist`
    DeletePromptView& delete_prompt;
    PreviewWindowView& preview;
    // True while the check's progress window is shown (a double click then opens nothing).
    std::function<bool()> progress_window_shown;
    // Recovers the archived message of this id (Recover and the preview's "restore" answer). When
    // not given, the recovery goes to the mail services as a recovery link.
    std::function<void(const std::string& message_id)> recover_message;
};

class ArchiveBrowser final : public ArchiveServices, public SpamListRows {
  public:
    // `mail` sends the spam report and recovers messages.
    ArchiveBrowser(Main& m, ArchiveBrowserViews views, ArchiveServices& mail);

    // ArchiveServices: the report and recovery go to `mail`.
    void report_mail() override;
    int16_t restore_mail(const std::string& command_line) override;
    // Shows the current row's message in the pane. A row whose archive file is missing or cannot
    // be read empties the pane and logs why; without a current row the pane keeps its text.
    void show_message_in_pane() override;

    // SpamListRows: pruning removes the row of exactly this id.
    bool remove_row(const std::string& message_id) override;

    // Events of the list.
    void list_clicked();
    void list_key_down();
    void list_key_up();
    void list_double_clicked();
    void list_got_focus();
    // `column` is the header's position, 1 ("ID") to 6 ("Index").
    void sort_spam_list(int column);

    // Commands.
    void view_selected_message();
    void recover_selected_message();
    void delete_selected_messages();

    // The column the list is sorted on (0 to 5, -1 before the first sort) and its order.
    int sort_column() const { return sort_column_; }
    bool sort_descending() const { return sort_descending_; }

  private:
    void recover(const std::string& message_id);
    // Raises the countdown to the next check to at least 20 seconds.
    void postpone_next_check();
    // Deletes the archive file of one row; the caller removes the row whatever happens.
    void delete_archive_file(const std::string& message_id);

    Main& m_;
    ArchiveBrowserViews views_;
    ArchiveServices& mail_;
    int sort_column_ = -1;
    bool sort_descending_ = false;
};

}  // namespace qf
