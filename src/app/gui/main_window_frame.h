// The main window: the button column, the "Intercepted Spam" list with its preview pane, the
// Search and Help buttons and the status bar. Controls are placed in twips as the
// frame logic (app/main_frame.h) lays them out, converted at the screen's twips per pixel.
#pragma once

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "core/main_window_view.h"
#include "archive/gui/spam_list_widget.h"
#include "platform/gui/message_boxes.h"
#include "platform/gui/plain_label.h"

namespace qf {

// The accounts whose last check failed, and why, on a line of its own above the status bar: as
// many rows as the words need at the window's width, up to kMaxRows (past that the last row ends
// in "..." and the whole text is the tip). Outside text: plain, tip included. Hidden while empty.
class FailedChecksLine final : public PlainLabel {
public:
    static constexpr int kMaxRows = 4;

    explicit FailedChecksLine(QWidget* parent = nullptr);
    void set_full_text(const QString& text);
    const QString& full_text() const { return full_; }
    // The height the line takes in a window `width` pixels wide; 0 while it is empty.
    int height_for(int width) const;
    // Puts the line across `width` pixels with its lower edge at `bottom`, hidden while empty.
    void place(int width, int bottom);
    // The room left free round the text: `across` pixels on either side, `down` above and below.
    void set_padding(int across, int down);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The rows shown in `room` pixels of text width; `cut` tells whether the text did not fit.
    QStringList rows_for(int room, bool* cut) const;
    int room_for(int width) const;
    void fit();
    QString full_;
    QString flat_;  // full_ with its line breaks made blanks
    int across_ = 0;
};

class MainWindowFrame final : public QMainWindow, public MainWindowView {
    Q_OBJECT
public:
    explicit MainWindowFrame(QWidget* parent = nullptr);

    // MainWindowView
    double twips_per_pixel_x() const override;
    double twips_per_pixel_y() const override;
    void apply_size_limits(int min_width, int min_height, int max_width, int max_height) override;
    void clear_size_limits() override;
    SpamListView& spam_list() override { return *spamlist_; }
    void set_caption(const std::string& caption) override;
    void set_list_frame_caption(const std::string& caption) override;
    std::string list_frame_caption() const override;
    void set_status_text(int panel, const std::string& text) override;
    std::string status_text(int panel) const override;
    void set_preview_text(const std::string& text) override;
    bool is_minimized() const override;
    bool is_maximized() const override;
    bool is_visible() const override;
    void show_normal() override;
    void show_maximized() override;
    void show_minimized() override;
    void hide_window() override;
    void bring_to_front() override;
    void center_on_screen() override;
    void set_width_twips(int32_t width) override;
    void set_height_twips(int32_t height) override;
    int32_t width_twips() const override;
    int32_t height_twips() const override;
    int32_t scale_height_twips() const override;
    void apply_layout(const FormLayout& layout) override;
    void hide_search_window() override;
    void hide_progress_window() override;
    void show_progress_window() override;
    void show_window_commands(bool shown) override;
    void ask_attention() override;
    // The check's progress window, which belongs to this window.
    void set_progress_window(QWidget* progress) { progress_window_ = progress; }
    // The archive search's window, which belongs to this window too.
    void set_search_window(QWidget* search) { search_window_ = search; }
    void show_message(const std::string& text) override;
    void show_failure(const std::string& text) override;
    void show_notice(const std::string& text) override;
    // The notice box while it is up (show_notice), else null.
    QMessageBox* notice_box() const { return notices_.box(); }

    // The controls, by their names.
    QGroupBox* Frame1() const { return frame1_; }
    QGroupBox* Frame2() const { return frame2_; }
    QToolButton* CheckNow() const { return check_now_; }
    QToolButton* View() const { return view_; }
    QToolButton* Recover() const { return recover_; }
    QToolButton* Purge() const { return purge_; }
    QToolButton* Options() const { return options_; }
    SpamListWidget* spamlist() const { return spamlist_; }
    QPlainTextEdit* preview_pane() const { return preview_pane_; }
    QPushButton* Search() const { return search_; }
    QPushButton* Help() const { return help_; }
    QLabel* status_panel(int panel) const {
        if (panel == kStatusFailedChecks) return failed_line_;
        return panel == kStatusHeld ? held_panel_ : state_panel_;
    }
    // The window's own "File" menu, with the tray menu's Check Now and Close (Ctrl+Q); the menu
    // bar shows only while show_window_commands says so, Ctrl+Q works always, in the notice box
    // too.
    QMenu* file_menu() const { return file_menu_; }
    QAction* check_now_action() const { return check_now_action_; }
    QAction* close_action() const { return close_action_; }

signals:
    // The window's close box (or any close but a session end); the frame logic decides.
    void close_requested();
    // The window changed size or state (minimised, maximised, restored).
    void resized();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int px_x(int32_t twips) const;
    int px_y(int32_t twips) const;
    // The height the menu bar takes at the top of the window (0 while it is hidden).
    int menu_height() const;
    // The height the failed checks' line takes above the status bar (0 while no check failed).
    int failed_line_height() const;
    void place_failed_line();
    void place(QWidget* w, const TwipsRect& r) const;
    void fit_status_bar();

    QWidget* central_ = nullptr;
    QGroupBox* frame1_ = nullptr;
    QGroupBox* frame2_ = nullptr;
    QToolButton* check_now_ = nullptr;
    QToolButton* view_ = nullptr;
    QToolButton* recover_ = nullptr;
    QToolButton* purge_ = nullptr;
    QToolButton* options_ = nullptr;
    SpamListWidget* spamlist_ = nullptr;
    QPlainTextEdit* preview_pane_ = nullptr;
    QPushButton* search_ = nullptr;
    QPushButton* help_ = nullptr;
    PlainLabel* state_panel_ = nullptr;
    PlainLabel* held_panel_ = nullptr;
    FailedChecksLine* failed_line_ = nullptr;
    QWidget* progress_window_ = nullptr;
    QWidget* search_window_ = nullptr;
    QMenu* file_menu_ = nullptr;
    QAction* check_now_action_ = nullptr;
    QAction* close_action_ = nullptr;
    bool commands_shown_ = false;
    NoticeBox notices_;
    QSize default_min_;
    QSize default_max_;
};

}  // namespace qf
